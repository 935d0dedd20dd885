#pragma once
#include "server/murvel_server.h"

#include <QString>

namespace murvel::app {

// Where the desktop program keeps its server's files and how it builds servers; main fills it
// from the command line, tests point it at temporary folders and loopback fakes.
struct AppEnvironment
{
    QString appDir;
    QString assetDir;
    MurvelServer::Options serverOptions;

    static AppEnvironment &current();
};

} // namespace murvel::app
