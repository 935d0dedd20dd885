#pragma once
// What yt-dlp is told about formats, and what of its messages a failed job quotes.
#include <QByteArray>
#include <QString>

namespace murvel {

// The format selection passed with "-f". "best" and "worst" name the best and worst single-file
// formats; yt-dlp warns on every run that gets them by those names, so they go as "b" and "w",
// which select the same and are quiet. Other selections pass unchanged.
QString ytdlpFormat(const QString &quality);

// The part of yt-dlp's standard error a failed job shows, at most `limit` characters: its
// "ERROR:" lines when it printed any (the warnings before them say nothing about the failure),
// else the excerpt every tool gets.
QString ytdlpFailureExcerpt(const QByteArray &standardError, int limit);

} // namespace murvel
