#pragma once
// Running the job queue in the speech tests: settings with the AI members.
#include "jobs/job_test_support.h"

namespace murvel::test {

struct SttJobConfig : TestJobConfig
{
    Json ai = Json::object();
    QString aiBase; // every provider's address in tests

    Json aiSettings() const override { return ai; }
    QString anthropicApiBase() const override { return aiBase; }
    QString openaiApiBase() const override { return aiBase; }
    QString ollamaDefaultBase() const override { return aiBase; }
};

} // namespace murvel::test
