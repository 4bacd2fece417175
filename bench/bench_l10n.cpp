// The translate call against the cost of an untranslated text (the UTF-8 to
// QString conversion every text pays anyway), on the shipped English catalogue.
#include "Orslocalize.h"
#include "TMoCatalogue.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <string>
#include <vector>

namespace {

const char *const Texts[] = {
    "Opzioni", "Si e' verificato un errore di comunicazione", "Relè 1", "Inizio allarme", "Ripristino guasto",
    "Impossibile stabilire il collegamento", "Dispositivi in rete", "Formato del file errato",
};

void UseEnglish()
{
    kiv::SetLocaleFolder(QStringLiteral(KIV_LOCALE));
    kiv::UseLanguage(QStringLiteral("en"));
}

void BM_Translate_Call(benchmark::State &state)
{
    UseEnglish();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv::_(Texts[i++ % std::size(Texts)]));
}
BENCHMARK(BM_Translate_Call);

void BM_Translate_Utf8Only(benchmark::State &state)
{
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(Texts[i++ % std::size(Texts)]));
}
BENCHMARK(BM_Translate_Utf8Only);

void BM_MoLoad_English(benchmark::State &state)
{
    const std::string path = std::string(KIV_LOCALE) + "/en/LC_MESSAGES/default.mo";
    for (auto _ : state) {
        kiv::TMoCatalogue c;
        benchmark::DoNotOptimize(c.LoadFile(path));
    }
}
BENCHMARK(BM_MoLoad_English);

}  // namespace
