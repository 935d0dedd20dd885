/* A stand-in for the Vosk library with its eight entry points and the optional word times. Every
 * second chunk completes an utterance ("part"); the final result is "end". With words asked for,
 * each result carries its one word with the utterance's times (16 kHz s16: 32000 bytes a second). */
#include "standin_record.h"

#include <stdio.h>

struct recognizer
{
    int chunks;
    int words;
    double consumed;       /* seconds of audio accepted */
    double utteranceStart; /* where the current utterance began */
    char json[256];
};

static const char *withWords(struct recognizer *r, const char *word)
{
    if (!r->words)
        snprintf(r->json, sizeof r->json, "{\"text\" : \" %s \"}", word);
    else
        snprintf(r->json, sizeof r->json,
                 "{\"result\" : [{\"conf\" : 1.0, \"end\" : %.3f, \"start\" : %.3f, \"word\" : \"%s\"}], "
                 "\"text\" : \"%s\"}",
                 r->consumed, r->utteranceStart, word, word);
    r->utteranceStart = r->consumed;
    return r->json;
}

void vosk_recognizer_set_words(void *recognizer, int words)
{
    ((struct recognizer *)recognizer)->words = words;
}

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
    r->consumed += length / 32000.0;
    return ++r->chunks % 2 == 0 ? 1 : 0;
}

const char *vosk_recognizer_result(void *recognizer)
{
    return standinFails("json") ? "{not json" : withWords(recognizer, "part");
}

const char *vosk_recognizer_final_result(void *recognizer)
{
    return withWords(recognizer, "end");
}
