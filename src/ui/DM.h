// The command set of the station (its commands and rights come with the command catalogue).
#pragma once

#include <QObject>

class TDM : public QObject {
    Q_OBJECT
public:
    TDM() { setObjectName("DM"); }
};
