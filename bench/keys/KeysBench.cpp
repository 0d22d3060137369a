// Key-equivalent string to key code and back, on a pinned US layout.
#include "platform/keyboard/KeyboardLayout.h"
#include "store/KLXKeyloom.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

// Two to five characters each. Every entry must convert to a shortcut, since writeKeyEquivalent
// dereferences the result for each one.
const QStringList samples = {
    QStringLiteral("@s"),
    QStringLiteral("@$s"),
    QStringLiteral("@~^$k"),
    QStringLiteral("@\uF704"),
    QStringLiteral("^\u2190"),
    QStringLiteral("@1"),
    QStringLiteral("@ "),
    QStringLiteral("$@\u21A9"),
};

void readKeyEquivalent(benchmark::State &state)
{
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KLXKeyloom::shortcutFromKeyEquivalent(samples[i]));
        // Steps through the eight samples and wraps from 7 to 0, so the time per item is an
        // average over the mix.
        i = (i + 1) % samples.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readKeyEquivalent);

void writeKeyEquivalent(benchmark::State &state)
{
    // Converted before the loop, so only the way back to a string is timed.
    QList<KLXKeyCombo> combos;
    for (const QString &sample : samples)
        combos.append(*KLXKeyloom::shortcutFromKeyEquivalent(sample));
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KLXKeyloom::keyEquivalentFromShortcut(combos[i]));
        i = (i + 1) % combos.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(writeKeyEquivalent);

void displayText(benchmark::State &state)
{
    const KLXKeyCombo combo { quint16(state.range(0)), 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize(combo.displayText());
}
BENCHMARK(displayText)->Arg(0)->Arg(49)->Arg(122);

void unreadableString(benchmark::State &state)
{
    // 66 characters, against at most five in the samples; built once, outside the timed loop.
    const QString hostile = QString(64, u'@') + QStringLiteral("\u2196\u2196");
    for (auto _ : state)
        benchmark::DoNotOptimize(KLXKeyloom::shortcutFromKeyEquivalent(hostile));
}
BENCHMARK(unreadableString);

} // namespace

int main(int argc, char **argv)
{
    KeyboardLayout::shared().selectLayout(QStringLiteral("us"));
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows; anything left over is reported and ends the program
    // with 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
