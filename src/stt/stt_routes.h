#pragma once
// The speech-to-text routes. The server checks the token first, then calls these with its
// service, which may be null (503 "STT service not available").
#include "http/request.h"
#include "http/response.h"

#include <QCoro/QCoroTask>

namespace murvel {

class DownloadProgress;
class SttService;

// GET /api/stt/status
QCoro::Task<http::Response> sttStatusReply(SttService *service);
// GET /api/stt/models
QCoro::Task<http::Response> sttModelsReply(SttService *service);
// POST /api/stt/models/download: waits for the whole download, reporting its progress to
// `downloads` when there is one.
QCoro::Task<http::Response> sttModelDownloadReply(SttService *service, http::Request &request,
                                                  DownloadProgress *downloads = nullptr);
// POST /api/stt/models/delete
QCoro::Task<http::Response> sttModelDeleteReply(SttService *service, http::Request &request);

} // namespace murvel
