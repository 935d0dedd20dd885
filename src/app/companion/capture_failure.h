#pragma once
#include <QString>

#include <exception>

namespace murvel::app {

// What a failed capture request means for the user's text: queue it when the server could not
// take it now (unreachable, timed out, 5xx), or show the server's refusal and keep the fields,
// since replaying a refused request would only fail again until the queue drops it.
struct CaptureFailure
{
    bool queue = false;
    QString message; // the refusal shown under the form (empty when queued)
};

CaptureFailure classifyCaptureFailure(const std::exception &error);

} // namespace murvel::app
