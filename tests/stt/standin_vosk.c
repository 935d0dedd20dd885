/* A stand-in for the Vosk library with its eight entry points. Every second chunk completes an
 * utterance ("part"); the final result is "end". */
#include "standin_record.h"

struct recognizer
{
    int chunks;
};

void vosk_set_log_level(int level)
{
    standinRecord("log_level %d", level);
}

void *vosk_model_new(const char *path)
{
    standinRecord("model %s", path);
    return standinFails("model") ? NULL : malloc(8);
}

void vosk_model_free(void *model)
{
    standinRecord("model_free");
    free(model);
}

void *vosk_recognizer_new(void *model, float rate)
{
    standinRecord("recognizer %.1f", (double)rate);
    (void)model;
    if (standinFails("recognizer"))
        return NULL;
    return calloc(1, sizeof(struct recognizer));
}

void vosk_recognizer_free(void *recognizer)
{
    standinRecord("recognizer_free");
    free(recognizer);
}

int vosk_recognizer_accept_waveform(void *recognizer, const char *data, int length)
{
    struct recognizer *r = recognizer;
    (void)data;
    standinRecord("chunk %d", length);
    return ++r->chunks % 2 == 0 ? 1 : 0;
}

const char *vosk_recognizer_result(void *recognizer)
{
    (void)recognizer;
    return standinFails("json") ? "{not json" : "{\"text\" : \" part \"}";
}

const char *vosk_recognizer_final_result(void *recognizer)
{
    (void)recognizer;
    return "{\"text\" : \"end\"}";
}
