#include "gui/apresentador.h"

#include <gtest/gtest.h>

namespace certidoes::gui {
namespace {

class Gravador final : public Apresentador {
  public:
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget*) override {
        ultimo = {tipo, titulo, texto};
    }
    struct {
        TipoDialogo tipo{};
        std::string titulo, texto;
    } ultimo;
};

TEST(Apresentador, PodeSerSubstituido) {
    Gravador g;
    definir_apresentador(&g);
    apresentador().mostrar(TipoDialogo::aviso, "Aviso", "Selecione a pasta das imagens.", nullptr);
    EXPECT_EQ(g.ultimo.titulo, "Aviso");
    EXPECT_EQ(g.ultimo.tipo, TipoDialogo::aviso);
    // A presenter that only records never opens a folder chooser: as if cancelled.
    EXPECT_EQ(apresentador().escolher_pasta("Selecione a pasta das imagens JPG/TIF", "/fotos", nullptr), std::nullopt);
    definir_apresentador(nullptr);
    EXPECT_NE(&apresentador(), &g);
}

}  // namespace
}  // namespace certidoes::gui
