/*
 * Builds multipart/form-data request bodies from a list of fields for upload tests. Each field
 * becomes one part opened by the boundary line and a Content-Disposition header, file fields also
 * carry a filename and an octet-stream type, and the body closes with the boundary followed by two
 * dashes. formContentType gives the matching header value, so both calls must use the same
 * boundary.
 */
#pragma once
// Builds multipart/form-data bodies for upload tests.
#include <QByteArray>
#include <QList>

namespace murvel::test {

struct FormField
{
    QByteArray name;
    QByteArray value;
    QByteArray filename; // set for file fields
    bool isFile = false;
};

inline FormField textField(const QByteArray &name, const QByteArray &value)
{
    return {name, value, {}, false};
}

inline FormField fileField(const QByteArray &filename, const QByteArray &bytes, const QByteArray &name = "file")
{
    return {name, bytes, filename, true};
}

inline QByteArray formBody(const QList<FormField> &fields, const QByteArray &boundary = "testboundary42")
{
    QByteArray body;
    for (const FormField &f : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
        if (f.isFile)
            body += "; filename=\"" + f.filename + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + f.value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

inline QByteArray formContentType(const QByteArray &boundary = "testboundary42")
{
    return "multipart/form-data; boundary=" + boundary;
}

} // namespace murvel::test
