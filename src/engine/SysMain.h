// The SysMain module: the clock thread and the decoder service live from its
// initialization to its finalization.
#pragma once

class TSystem;
extern TSystem* gSystem;

void SysMainInitialization();
// Stops and joins the threads the module started (clock thread, decoder service).
void SysMainFinalization();
