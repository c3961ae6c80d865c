#pragma once
// Installs the modal error box that the message table shows on the main thread.
void InstallHardwareErrorDialog();
