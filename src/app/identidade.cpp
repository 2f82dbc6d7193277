#include "app/identidade.h"

#include "base/texto.h"
#include "shell/pastas.h"
#include "shell/perfis.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <filesystem>
#include <system_error>

namespace certidoes::app {

namespace {

#if QT_CONFIG(xcb)
constexpr char NOME_FILTRO[] = "classe_por_janela";

// Sets WM_CLASS on each window as its platform window is made, before it is
// mapped (a window manager reads it at the map).
class ClassePorJanela final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (evento->type() != QEvent::PlatformSurface ||
            static_cast<QPlatformSurfaceEvent*>(evento)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        auto* janela = qobject_cast<QWindow*>(alvo);
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!janela || !x11 || !x11->connection()) return false;
        // ICCCM: the instance, then the class, each ended by a NUL; the instance as Qt names it.
        QByteArray instancia = qgetenv("RESOURCE_NAME");
        if (instancia.isEmpty()) instancia = QFileInfo(QCoreApplication::arguments().value(0)).fileName().toLocal8Bit();
        if (instancia.isEmpty()) instancia = "certidoes";
        const QByteArray valor = instancia + '\0' + QCoreApplication::applicationName().toLocal8Bit() + '\0';
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(janela->winId()),
                            XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(valor.size()),
                            valor.constData());
        xcb_flush(x11->connection());
        return false;
    }
};
#endif

}  // namespace

std::string id_desktop(const std::optional<std::string>& app) {
    if (!app) return ID_DESKTOP;
    const std::string chave = base::minusculas(base::aparar(*app));
    if (!shell::e_codigo_conhecido(chave)) return ID_DESKTOP;
    return std::string(ID_DESKTOP) + "." + chave;
}

void apresentar_ao_desktop(const std::optional<std::string>& app) {
    const QString id = QString::fromStdString(id_desktop(app));
    QGuiApplication::setDesktopFileName(id);
    // The class of WM_CLASS on X11, which the menu entry's StartupWMClass names.
    QCoreApplication::setApplicationName(id);
    QIcon icone = QIcon::fromTheme(QString::fromLatin1(ICONE_TEMA));
    if (icone.isNull()) {
        const std::filesystem::path arquivo = shell::resource_path(ICONE_ARQUIVO);
        if (std::error_code ec; std::filesystem::is_regular_file(arquivo, ec))
            icone = QIcon(QString::fromStdString(arquivo.string()));
    }
    if (!icone.isNull()) QGuiApplication::setWindowIcon(icone);
}

void dar_classe_a_cada_janela() {
#if QT_CONFIG(xcb)
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (qGuiApp->findChild<QObject*>(QLatin1String(NOME_FILTRO), Qt::FindDirectChildrenOnly)) return;
    auto* filtro = new ClassePorJanela(qGuiApp);
    filtro->setObjectName(QLatin1String(NOME_FILTRO));
    qGuiApp->installEventFilter(filtro);
#endif
}

}  // namespace certidoes::app
