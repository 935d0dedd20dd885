#pragma once
#include <QString>

#include <QCoro/QCoroTask>

namespace murvel::client {

class ApiClient;

// A capture's text goes into the draft the server made from its template, so the heading, date,
// status, tags and sections stay. It goes after the header lines, before the first section.
// Text that already holds the content is returned unchanged, so a replayed fill adds it once.
QString placeCapturedContent(const QString &draftText, const QString &content);

// Reads the new draft back from the server and saves it with the capture's text placed in it.
QCoro::Task<void> fillNewDraft(ApiClient &api, QString filename, QString content);

} // namespace murvel::client
