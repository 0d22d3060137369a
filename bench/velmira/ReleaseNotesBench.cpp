// What the main thread does with a feed the updater's caps allow, from the bytes to the
// offer window's text: the feed read (4 MiB, the feed cap), the offered item's notes
// (as long as an item's notes may be) reduced to text, and that text put into the
// window. The notes take the shapes that make an HTML reader slow: deep nesting of
// tables or blocks, runs of alternating markup, entity soup, one endless word, many
// lines. Each reports min, median and max over its iterations, in milliseconds; the
// target is at most 200 ms for every shape.
#include "frameworks/velmira/VLAppcast.h"
#include "frameworks/velmira/VLKorvaneReleaseNotesHelper.h"
#include "frameworks/velmira/VLUpdateWindow.h"
#include "frameworks/velmira/VLUpdater.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Repeats open and close around a core so that the whole stays within the notes' bound.
QByteArray nested(const QByteArray &open, const QByteArray &close, const QByteArray &core)
{
    const qsizetype depth = (VLAppcast::MaximumDescriptionLength - core.size()) / (open.size() + close.size());
    return open.repeated(depth) + core + close.repeated(depth);
}

QByteArray repeatedToBound(const QByteArray &unit)
{
    return unit.repeated(VLAppcast::MaximumDescriptionLength / unit.size());
}

QByteArray notesOfShape(int shape)
{
    switch (shape) {
    case 0:
        return nested("<table><tr><td>", "</td></tr></table>", "deep");
    case 1:
        return nested("<div>", "</div>", "deep");
    case 2:
        return repeatedToBound("<b>x</b><i>y</i>");
    case 3:
        return repeatedToBound("&amp;&#233;&bogus;");
    case 4:
        return QByteArray(VLAppcast::MaximumDescriptionLength, 'w');
    default:
        return repeatedToBound("<p>A line of notes.</p>\n");
    }
}

const char *const ShapeNames[] = { "nested_tables", "nested_divs", "alternating_markup", "entities", "one_word",
    "many_lines" };

// A feed at the feed cap: the offered item with these notes, older items filling the rest.
QByteArray feedWithNotes(const QByteArray &notes)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
                     "xmlns:velmira=\"https://www.korvane.com/xml-namespaces/velmira\"><channel><title>Host</title>"
                     "<item><title>Version 2</title><velmira:version>200</velmira:version><description><![CDATA["
        + notes
        + "]]></description><enclosure url=\"https://example.com/Host-2.zip\" length=\"1\" "
          "velmira:edSignature=\"c2ln\"/></item>";
    const QByteArray filler = "<item><title>Old</title><velmira:version>1</velmira:version><description>"
        + QByteArray(3000, 'o') + "</description><enclosure url=\"https://example.com/Host-1.zip\" length=\"1\"/></item>";
    int items = 1;
    while (xml.size() + filler.size() + 20 < VLUpdater::MaximumFeedBytes && items < VLAppcast::MaximumItems) {
        xml += filler;
        ++items;
    }
    return xml + "</channel></rss>";
}

void report(benchmark::State &state, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    state.counters["ms_min"] = values.front();
    state.counters["ms_median"] = values[values.size() / 2];
    state.counters["ms_max"] = values.back();
}

void FeedToOfferWindow(benchmark::State &state)
{
    const int shape = int(state.range(0));
    state.SetLabel(ShapeNames[shape]);
    const QByteArray feed = feedWithNotes(notesOfShape(shape));
    if (feed.size() > VLUpdater::MaximumFeedBytes) {
        state.SkipWithError("the feed is above its cap");
        return;
    }
    VLUpdateWindow window;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto items = VLAppcast::parseUpdateFeed(feed);
        if (!items || items->isEmpty()) {
            state.SkipWithError("the feed was refused");
            return;
        }
        const QString text = VLKorvaneReleaseNotesHelper::plainText(items->first().itemDescription);
        window.showOffer(QStringLiteral("Host"), QStringLiteral("2"), QStringLiteral("1"), text, [](auto) { });
        QApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["feed_bytes"] = double(feed.size());
    report(state, times);
}
BENCHMARK(FeedToOfferWindow)->DenseRange(0, 5)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
