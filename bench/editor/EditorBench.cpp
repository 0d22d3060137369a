// Completion of menu titles on a large tree: the candidates for a one-letter prefix, and
// typing one character in a title field with the completion list open.
#include "BenchMenuTree.h"
#include "editor/completion/KLXMenuPathCompletion.h"
#include "editor/views/KLXCompletionPopup.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

// Leaves repeat their titles across submenus, so many candidates are full paths.
struct Tree
{
    KLXAplication::MenuCache cache;
    std::shared_ptr<KLXMenuIndex> index;
};

const Tree &tree()
{
    // Built on the first call and kept until the process ends, so both benchmarks measure the same
    // items and later calls only return a reference.
    static const Tree made = [] {
        const KLXMenuItem::Items top = benchTopLevelMenus();
        Tree tree;
        tree.cache = *KLXMenuReader::menuCacheForTopLevelMenuItems(top);
        tree.cache.topLevelMenuItems = top;
        // Reads the top-level list that the line before has just stored in the cache, so the two
        // cannot change places.
        tree.index = std::make_shared<KLXMenuIndex>(tree.cache.topLevelMenuItems, tree.cache.leafMenuItems);
        return tree;
    }();
    return made;
}

KLXMenuPathCompletion::PathLookup lookup()
{
    // The callable holds its own share of the index, so making one per call copies a pointer and
    // never rebuilds the index.
    return [index = tree().index](const QString &path) { return index->menuItemMatchingFullDisplayTitle(path); };
}

void CompletionsForOneLetter(benchmark::State &state)
{
    // The tree and the look-up are made before the loop, which keeps their cost out of the
    // measured time.
    const Tree &t = tree();
    const auto find = lookup();
    const QString text = QStringLiteral("s");
    qsizetype count = 0;
    for (auto _ : state) {
        const auto candidates = KLXMenuPathCompletion::completionsForString(
            text, KLXTextRange { 0, 1 }, t.cache.topLevelMenuItems, t.cache.leafMenuItems, find);
        count = candidates->size();
        benchmark::DoNotOptimize(candidates);
    }
    state.counters["candidates"] = double(count);
    state.counters["leaves"] = double(t.cache.leafMenuItems.size());
}
BENCHMARK(CompletionsForOneLetter)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// Offers what the editor controller offers, and opens the list on every change.
class CompletingDelegate : public QObject, public KLXTitleTextFieldDelegate
{
    Q_OBJECT
    Q_INTERFACES(KLXTitleTextFieldDelegate)
public:
    std::optional<QStringList> controlTextViewCompletions(
        KLXTitleTextField *, KLXTitleTextFieldEditor *editor, KLXTextRange range, int *index) override
    {
        const Tree &t = tree();
        const QString text = editor->string();
        auto candidates = KLXMenuPathCompletion::completionsForString(
            text, range, t.cache.topLevelMenuItems, t.cache.leafMenuItems, lookup());
        // The caller may pass null. Otherwise it gets the row matched against the text inside the
        // range: for "Sh" with location 0 and length 2 that is "Sh". Without candidates it is -1.
        if (index)
            *index = candidates ? KLXMenuPathCompletion::indexOfSelectedItem(*candidates, QStringView(text).mid(range.location, range.length)) : -1;
        return candidates;
    }
    void controlTextDidChange(KLXTitleTextField *, KLXTitleTextFieldEditor *editor) override { editor->complete(); }
};

void TypingACharacterWithTheListOpen(benchmark::State &state)
{
    QWidget window;
    auto *field = new KLXTitleTextField(&window);
    CompletingDelegate delegate;
    field->setDelegate(&delegate);
    field->resize(300, 24);
    window.resize(320, 40);
    window.show();
    field->beginEditing();
    KLXTitleTextFieldEditor *editor = field->currentEditor();
    qsizetype shown = 0;
    for (auto _ : state) {
        // Untimed reset to "S" with the cursor behind it. Every key press then turns "S" into
        // "Sh"; without the reset the text would grow to "Shh" and beyond, and each iteration
        // would measure a different prefix.
        state.PauseTiming();
        editor->setString(QStringLiteral("S"));
        editor->setCursorPosition(1);
        editor->complete(); // the list is open on the first letter's candidates
        state.ResumeTiming();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
        // sendEvent delivers the key before it returns, so its handling falls inside the timed
        // region; a posted event would wait for an event loop, which is not run here.
        QApplication::sendEvent(editor, &key);
        shown = editor->completionPopup()->candidates().size();
    }
    state.counters["candidates"] = double(shown);
    field->endEditing(false);
}
BENCHMARK(TypingACharacterWithTheListOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "EditorBench.moc"
