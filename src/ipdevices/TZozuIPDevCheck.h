// The periodic IP-device health check. With no IP device in the table there is nothing to
// check; the main timer's step is kept so the ten-tick cycle runs whole.
#pragma once

class TZozuIPDevCheck {
public:
    void Step() {}
};
