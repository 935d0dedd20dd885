/* A stand-in for the whisper.cpp library with its eight entry points and the real parameter
 * structure size, passed by value. It answers three segments, one of them empty. */
#include "standin_record.h"

#include <stdint.h>

#define PARAMS_SIZE 304

struct whisper_full_params
{
    int32_t strategy;
    int32_t n_threads;
    int32_t n_max_text_ctx;
    int32_t offset_ms;
    double alignment; /* the real structure holds pointers and doubles */
    /* The four int32 fields fill 16 bytes and the double ends at 24, so rest pads the block out to
       PARAMS_SIZE. */
    unsigned char rest[PARAMS_SIZE - 24];
};

/* The build fails unless the layout totals PARAMS_SIZE, keeping the by-value block the same size
   the caller passes. */
_Static_assert(sizeof(struct whisper_full_params) == PARAMS_SIZE, "parameter block size");

/* A repeating byte pattern, such as 3 at index 0 and 10 at index 1, that whisper_full checks to
   see whether the caller passed the untouched tail through. */
static unsigned char patternByte(size_t i)
{
    return (unsigned char)((i * 7u + 3u) & 0xffu);
}

struct whisper_full_params whisper_full_default_params(int strategy)
{
    struct whisper_full_params params;
    params.strategy = strategy;
    /* Distinctive values, so the log shows whether the caller replaced threads and context. */
    params.n_threads = 77;
    params.n_max_text_ctx = 99;
    params.offset_ms = 1234;
    params.alignment = 0.5;
    for (size_t i = 0; i < sizeof params.rest; ++i)
        params.rest[i] = patternByte(i);
    standinRecord("default_params %d", strategy);
    return params;
}

void *whisper_init_from_file(const char *path)
{
    standinRecord("init %s", path);
    if (standinFails("init"))
        return NULL;
    return malloc(16);
}

void whisper_free(void *context)
{
    standinRecord("free");
    free(context);
}

int whisper_full(void *context, struct whisper_full_params params, const float *samples, int count)
{
    /* The check covers only the fields a caller has no reason to change; strategy, threads and
       context are logged instead. */
    int defaultsKept = params.offset_ms == 1234 && params.alignment == 0.5;
    for (size_t i = 0; i < sizeof params.rest; ++i)
        defaultsKept = defaultsKept && params.rest[i] == patternByte(i);
    /* Starting at zero and taking only larger samples, peak ignores negative values; anything
       above 0.1 is logged as audio. */
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = samples[i] > peak ? samples[i] : peak;
    standinRecord("full strategy=%d threads=%d ctx=%d defaults=%s samples=%d peak=%s", params.strategy,
                  params.n_threads, params.n_max_text_ctx, defaultsKept ? "kept" : "lost", count,
                  peak > 0.1f ? "audio" : "silence");
    (void)context;
    /* The call is recorded before aborting, so a test can still see it in the log. */
    if (standinFails("abort"))
        abort();
    return standinFails("full") ? 7 : 0;
}

int whisper_full_n_segments(void *context)
{
    (void)context;
    return 3;
}

const char *whisper_full_get_segment_text(void *context, int segment)
{
    static const char *const texts[] = {" Hello", "", " world. "};
    (void)context;
    return segment >= 0 && segment < 3 ? texts[segment] : NULL;
}

int64_t whisper_full_get_segment_t0(void *context, int segment)
{
    (void)context;
    /* Segment n spans n*100 to n*100+100; for example, segment 2 covers 200 to 300. */
    return segment * 100;
}

int64_t whisper_full_get_segment_t1(void *context, int segment)
{
    (void)context;
    return segment * 100 + 100;
}
