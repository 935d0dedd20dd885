/*
 * Sends systemd readiness and stopping notices through sd_notify when built with systemd, else
 * does nothing.
 */
#include "service_ready.h"

#if MURVEL_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace murvel {

void notifyServiceReady()
{
#if MURVEL_HAVE_SYSTEMD
    sd_notify(0, "READY=1\nSTATUS=Answering requests");
#endif
}

void notifyServiceStopping()
{
#if MURVEL_HAVE_SYSTEMD
    sd_notify(0, "STOPPING=1");
#endif
}

} // namespace murvel
