/* Shared by the stand-in speech libraries: every call is appended as one line to the file named by
 * STT_STANDIN_LOG, and STT_STANDIN_FAIL names the step that should fail. */
#pragma once
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void standinRecord(const char *format, ...)
{
    const char *path = getenv("STT_STANDIN_LOG");
    if (!path || !*path)
        return;
    FILE *file = fopen(path, "a");
    if (!file)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fclose(file);
}

static int standinFails(const char *step)
{
    const char *fail = getenv("STT_STANDIN_FAIL");
    return fail && strcmp(fail, step) == 0;
}
