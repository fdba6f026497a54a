// The backend's /config document, and the version gate that reads its two version texts.
#include "account/authmanager.h"
#include "common/versions.h"
#include "fuzzsupport.h"

using namespace voxendo;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto config = AuthManager::AppConfig::decode(fuzz::bytes(data, size));
    if (!config)
        return 0;
    FUZZ_CHECK(!config->supabaseURL.isNull() && !config->supabaseAnonKey.isNull());
    const QString running = QStringLiteral("1.2.3");
    for (const std::optional<QString> &v : {config->latestVersion, config->minVersion}) {
        if (!v)
            continue;
        const int c = Versions::compare(running, *v);
        FUZZ_CHECK(c >= -1 && c <= 1);
        FUZZ_CHECK(Versions::compare(*v, running) == -c);
    }
    return 0;
}
