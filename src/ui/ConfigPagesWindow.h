// How the device configuration pages find their window: the Qt window system's part of them.
#pragma once

// Registers the window maker with the configuration pages (once).
void InstallConfigPagesWindow();
