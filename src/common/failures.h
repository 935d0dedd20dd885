#pragma once
// Failures whose text is shown as it stands: the job error column, route error replies.
#include <QString>
#include <stdexcept>

namespace murvel {

// A step that cannot be carried out: "Bad state: <message>".
class StateFailure : public std::runtime_error
{
public:
    explicit StateFailure(const QString &message)
        : std::runtime_error(("Bad state: " + message).toStdString())
    {
    }
};

// A bad or missing parameter: "Invalid argument(s): <message>".
class ArgumentFailure : public std::runtime_error
{
public:
    explicit ArgumentFailure(const QString &message)
        : std::runtime_error(("Invalid argument(s): " + message).toStdString())
    {
    }
};

// Any other failure with a message: "Exception: <message>".
class GenericFailure : public std::runtime_error
{
public:
    explicit GenericFailure(const QString &message)
        : std::runtime_error(("Exception: " + message).toStdString())
    {
    }
};

// A file that should exist and does not: "FileSystemException: <message>, path = '<path>'".
class MissingFileFailure : public std::runtime_error
{
public:
    MissingFileFailure(const QString &message, const QString &path)
        : std::runtime_error(("FileSystemException: " + message + ", path = '" + path + "'").toStdString())
    {
    }
};

} // namespace murvel
