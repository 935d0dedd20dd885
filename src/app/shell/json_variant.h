#pragma once
#include "common/json.h"

#include <QVariant>

namespace murvel::app {

// A JSON value as the QVariant maps and lists that QML reads.
QVariant jsonToVariant(const Json &value);

} // namespace murvel::app
