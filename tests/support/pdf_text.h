// Text and first-page pictures of PDF files through poppler-utils
// (pdftotext, pdftoppm), as a reader of the file gets them.
#pragma once

#include "run_tool.h"

#include <QFile>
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
    QByteArray text;
    if (!run_tool({QStringLiteral("pdftotext"), QStringLiteral("-layout"), QStringLiteral("-enc"),
                   QStringLiteral("UTF-8"), pdf, QStringLiteral("-")},
                  &text))
        return {};
    return QString::fromUtf8(text);
}

// The number of pages (pdfinfo is part of the same package).
inline int pdf_pages(const QString &pdf)
{
    QByteArray info;
    if (!run_tool({QStringLiteral("pdfinfo"), pdf}, &info))
        return -1;
    for (const QString &line : QString::fromUtf8(info).split(QLatin1Char('\n')))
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
    return run_tool({QStringLiteral("pdftoppm"), QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                     QStringLiteral("-singlefile"), pdf, stem}) &&
           QFile::exists(stem + QStringLiteral(".png"));
}
