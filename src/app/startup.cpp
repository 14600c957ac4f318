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
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

Program::Program(DeviceLink *library, const StartOptions &options) : link_(library), options_(options)
{
    set_device_link(&link_);
    return_code = -1;
    window_ = std::make_unique<MainWindow>();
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
