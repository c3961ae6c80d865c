// The operating system's stop signals (SIGTERM from a service stop or a shutdown, SIGINT from
// the terminal, SIGHUP when the session ends) turned into a readable descriptor, so the main
// loop ends the station as on Exit instead of the process dying with its files open.
#pragma once

namespace os {

// Installs the handlers once; each signal writes its number into a pipe whose read end is
// returned (-1 when the pipe cannot be made; the signals then keep their default action).
int InstallStopSignals();
// The number of a signal that came and was not taken yet; 0 when none is pending.
int TakeStopSignal();
// Ends the process (SIGALRM's default action) when the station has not ended within seconds
// of a stop signal: a teardown that hangs must not keep a shutdown waiting for ever. 0 lifts
// the limit again once the station has ended.
void LimitStopTime(unsigned seconds);

}  // namespace os
