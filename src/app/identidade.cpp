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
// On each QWindow: the class it took when first made, and the X window that carries it.
constexpr char PROPRIEDADE_CLASSE[] = "certidoes_classe_x11";
constexpr char PROPRIEDADE_JANELA[] = "certidoes_janela_x11";

// Sets WM_CLASS on each window as its platform window is made, before it is
// mapped (a window manager reads it at the map). Qt's X11 platform also makes
// a new X window by itself at a show after some flag changes (stays on top),
// with its own class and no event before the map: that one gets the window's
// class at its first show or expose (window managers follow a WM_CLASS change).
class ClassePorJanela final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        const bool criada =
            evento->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(evento)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated;
        if (!criada && evento->type() != QEvent::Show && evento->type() != QEvent::Expose) return false;
        auto* janela = qobject_cast<QWindow*>(alvo);
        if (!janela || !janela->handle()) return false;
        const auto id = static_cast<qulonglong>(janela->winId());
        if (janela->property(PROPRIEDADE_JANELA).toULongLong() == id) return false;
        if (!janela->property(PROPRIEDADE_CLASSE).isValid())
            janela->setProperty(PROPRIEDADE_CLASSE, QCoreApplication::applicationName());
        if (marcar(static_cast<xcb_window_t>(id), janela->property(PROPRIEDADE_CLASSE).toString()))
            janela->setProperty(PROPRIEDADE_JANELA, id);
        return false;
    }

  private:
    static bool marcar(xcb_window_t janela, const QString& classe) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection()) return false;
        // ICCCM: the instance, then the class, each ended by a NUL; the instance as Qt names it.
        QByteArray instancia = qgetenv("RESOURCE_NAME");
        if (instancia.isEmpty()) instancia = QFileInfo(QCoreApplication::arguments().value(0)).fileName().toLocal8Bit();
        if (instancia.isEmpty()) instancia = "certidoes";
        const QByteArray valor = instancia + '\0' + classe.toLocal8Bit() + '\0';
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, janela, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(valor.size()), valor.constData());
        xcb_flush(x11->connection());
        return true;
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
