// Feeds arbitrary text to the capture rules and to the browser host's message
// answers (except hand-overs, which start programs). Lines of the input: the
// URL, the extension list, the exclusion masks. Run by scripts/run-fuzzers.
#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitNativeHost.h"

#include <QByteArray>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registry = [] {
        setenv("REGISTRY_DIR", "/tmp/velomar-fuzz-registry", 1);
        return true;
    }();
    (void)registry;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    std::size_t start = 0;
    for (std::string& part : parts) {
        const std::size_t nl = input.find('\n', start);
        part = input.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? input.size() : nl + 1;
    }
    (void)MatchesExtensions(parts[0], parts[1]);
    (void)IsExcluded(parts[0], parts[2]);
    std::string embedded = parts[0];
    if (ExtractEmbeddedURL(embedded) && input.find(embedded) == std::string::npos) std::abort();
    for (bool aggressive : {false, true}) {
        std::string url = parts[0];
        (void)ShouldCapture(url, parts[1], parts[2], aggressive);
    }
    if (input.find("add") == std::string::npos) {
        const QByteArray answer = AnswerHostMessage(QByteArray::fromStdString(input));
        if (answer.isEmpty() || answer.size() > 4096 + 3 * static_cast<qsizetype>(size))
            std::abort();
    }
    return 0;
}
