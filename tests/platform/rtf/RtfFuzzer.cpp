// Feeds arbitrary bytes to the RTF reader: nothing may crash or hang, and the text read
// is never longer than the input (every character costs at least one byte of it).
#include "platform/rtf/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "kl_fuzz_platform_rtf";
        static char *argv[] = { name, nullptr };
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument document;
    QString error;
    const bool read = RtfReader::read(bytes, &document, &error);
    if (read == !error.isEmpty())
        __builtin_trap();
    if (document.toPlainText().size() > bytes.size())
        __builtin_trap();
    return 0;
}
