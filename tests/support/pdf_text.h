// Text and first-page pictures of PDF files through poppler-utils
// (pdftotext, pdftoppm), as a reader of the file gets them.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

inline bool have_poppler()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// The text of every page, in reading order (pdftotext -layout).
inline QString pdf_text(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The number of pages (pdfinfo is part of the same package).
inline int pdf_pages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(30000))
        return -1;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Renders page 1 of `pdf` to `png` at `dpi`.
inline bool pdf_first_page_png(const QString &pdf, const QString &png, int dpi = 80)
{
    QString stem = png;
    if (stem.endsWith(QStringLiteral(".png")))
        stem.chop(4);
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
             QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, stem});
    return p.waitForFinished(30000) && p.exitCode() == 0 && QFile::exists(stem + QStringLiteral(".png"));
}
