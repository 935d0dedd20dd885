#pragma once
#include "common/json.h"

#include <QTest>

// Json values compare as their text: QCOMPARE cannot take them directly.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    QCOMPARE(QString::fromStdString(murvel::Json(actual).dump()), QString::fromStdString(murvel::Json(expected).dump()))
