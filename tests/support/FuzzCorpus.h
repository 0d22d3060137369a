#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

// The fuzz target a test binary links beside its tests (one per binary).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace kltest {

// The seeds of a fuzz target under tests/fixtures/<area>/corpus, by name, each one also
// run through the target's checks, so that every build holds what the fuzzing runs found.
inline QList<QPair<QString, QByteArray>> runFuzzCorpus(const QString &area)
{
    QList<QPair<QString, QByteArray>> seeds;
    const QDir corpus(QStringLiteral(KL_FIXTURES_DIR "/") + area + QStringLiteral("/corpus"));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(files.isEmpty()) << corpus.path().toStdString();
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(name.toStdString());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        seeds.append({ name, bytes });
    }
    return seeds;
}

} // namespace kltest
