// The devserver's multipart/form-data reader. The input is "content type NUL body". Parts come
// out in order, each body a piece of the input that no other part shares.
#include "devserver/multipart.h"
#include "fuzzsupport.h"

using namespace voxendo::devserver;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    voxendo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto [contentType, body] = voxendo::fuzz::splitAtNul(voxendo::fuzz::bytes(data, size));
    const auto form = parseFormData(contentType, body);
    if (!form.ok()) {
        FUZZ_CHECK(!form.status.message.isEmpty());
        return 0;
    }
    qsizetype used = 0;
    for (const FormPart &part : form.value->parts) {
        FUZZ_CHECK(!part.name.isEmpty());
        FUZZ_CHECK(body.contains(part.data));
        used += part.data.size();
    }
    FUZZ_CHECK(used <= body.size());
    return 0;
}
