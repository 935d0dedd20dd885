/*
 * Hands out the single process-wide environment, created on first use.
 */
#include "app/server_mode/app_environment.h"

namespace murvel::app {

AppEnvironment &AppEnvironment::current()
{
    static AppEnvironment environment;
    return environment;
}

} // namespace murvel::app
