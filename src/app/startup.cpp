#include "startup.h"

#include "device_link.h"
#include "history/writer.h"
#include "pages/archives/archives.h"
#include "pages/program_params/program_params.h"
#include "registers.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

void set_program_identity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ketran-monitor"));
    QCoreApplication::setApplicationName(QStringLiteral("ketran-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KETRAN_VERSION));
}

namespace {

// Texts of Qt's file chooser that Qt's own Russian translation leaves in
// English: the kind of a folder in its "Тип" column comes from a context the
// translation does not have.
class QtRussianGaps : public QTranslator {
public:
    explicit QtRussianGaps(QObject *parent) : QTranslator(parent) {}

    QString translate(const char *context, const char *source, const char * = nullptr, int = -1) const override
    {
        static const struct {
            const char *context, *source, *russian;
        } texts[] = {
            {"QAbstractFileIconProvider", "Folder", "Папка"},
            {"QAbstractFileIconProvider", "Drive", "Диск"},
            {"QAbstractFileIconProvider", "Shortcut", "Ярлык"},
            {"QAbstractFileIconProvider", "File", "Файл"},
            {"QAbstractFileIconProvider", "Unknown", "Неизвестно"},
        };
        if (!context || !source)
            return {};
        for (const auto &t : texts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(source, t.source) == 0)
                return QString::fromUtf8(t.russian);
        return {};
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

void install_russian_translation()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Once per application object, however often it is asked.
    if (app->findChild<QTranslator *>(QStringLiteral("qt_russian"), Qt::FindDirectChildrenOnly))
        return;
    auto *translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("qt_russian"));
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        // Asked before the translation (the last installed is asked first),
        // it answers only what the translation lacks.
        QCoreApplication::installTranslator(new QtRussianGaps(translator));
    } else {
        delete translator;
    }
}

Program::Program(DeviceLink *library, const StartOptions &options) : link_(library), options_(options)
{
    set_device_link(&pages_link_);
    window_ = std::make_unique<MainWindow>();
    window_->parametres_prog_tab->line_gate = &pages_link_;
    apply_start_options(*window_->parametres_prog_tab, options_);
    history_ = std::make_shared<history::Writer>(options_.history.value_or(QString()));
    // The archives page, built on its first selection, stores what it reads.
    Tab11 *params = window_->parametres_prog_tab;
    window_->archives_built = [history = history_, params](Tab4 *archives) {
        archives->history_writer = history;
        archives->meter_name = [params] { return params->answer_parsed.trimmed(); };
        archives->meter_port = [params] { return params->textvariable_port.get(); };
    };
}

Program::~Program()
{
    window_.reset();
    set_device_link(nullptr);
}

void Program::start()
{
    window_->show();
    if (options_.connect) {
        MainWindow *w = window_.get();
        QTimer::singleShot(0, w, [w] { w->open_close_channel->click(); });
    }
}
