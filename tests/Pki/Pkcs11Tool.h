#pragma once

// OpenSC's pkcs11-tool on the built module's first slot: another program on the same card.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs it with the arguments, logged in with the user PIN; its standard output. A failed run is a
// test failure.
inline QString runPkcs11Tool(const QStringList& arguments, const QString& userPin = QStringLiteral("12345678"))
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : QString(PKCS11_TOOL_ENV).split(' ', Qt::SkipEmptyParts))
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    tool.setProcessEnvironment(environment);
    tool.start(PKCS11_TOOL_PATH,
        QStringList{"--module", TARN5_MODULE_PATH, "--slot-index", "0", "--login", "--pin", userPin} + arguments);
    tool.waitForFinished(60000);
    EXPECT_EQ(tool.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                  << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}
