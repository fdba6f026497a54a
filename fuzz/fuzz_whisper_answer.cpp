// The transcription service's answer body: a 200 answer is read for its "text", else for an
// error message; nothing in it may crash the reader or come out as both text and error.
#include "fuzzsupport.h"
#include "transcription/whisperservice.h"

using namespace voxendo;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const WhisperResult result = WhisperService::parseAnswerBody(fuzz::bytes(data, size));
    if (result.isSuccess())
        FUZZ_CHECK(!result.error());
    else
        FUZZ_CHECK(result.error() && result.text().isEmpty() && !result.errorDescription().isEmpty());
    return 0;
}
