#pragma once

// Certificates made at test time with the openssl command-line tool, in a folder of their own.
#include "Platform/Bytes.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

class GeneratedCertificates {
public:
    // Runs openssl with the arguments in the folder; its standard output, trimmed.
    QString openssl(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("openssl"), arguments);
        process.waitForFinished(60000);
        EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // A self-signed certificate "<name>.der" with its key "<name>.key", from `openssl req -x509`
    // with the key options (-newkey ...) and further options given.
    Bytes make(const QString& name, const QStringList& keyOptions, const QStringList& options)
    {
        QStringList arguments{
            "req", "-x509", "-nodes", "-keyout", name + ".key", "-outform", "DER", "-out", name + ".der"};
        openssl(arguments + keyOptions + options);
        return read(name + ".der");
    }

    // One field of `openssl x509 -noout -<field>` of a certificate, without the "field=" prefix.
    QString field(const QString& name, const QStringList& options)
    {
        const QString line = openssl(QStringList{"x509", "-inform", "DER", "-in", name + ".der", "-noout"} + options);
        return line.mid(line.indexOf('=') + 1);
    }

    Bytes read(const QString& file) const
    {
        std::ifstream in(path(file).toStdString(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    QString path(const QString& file) const { return m_dir.filePath(file); }

private:
    QTemporaryDir m_dir;
};
