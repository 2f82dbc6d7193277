#pragma once

// The launcher's program catalogue and its validation.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::menu {

// A validated program, as the window shows it.
struct Programa {
    std::string nome;
    std::string arquivo;  // external program, relative to the program folder
    std::string app;      // internal tool key; wins over `arquivo`
    std::string icone;
    std::string descricao;
    std::vector<std::string> argumentos;
    bool disponivel = false;

    bool interno() const { return !app.empty(); }
};

struct Categoria {
    std::string nome;
    std::vector<Programa> programas;
};

// What load_config hands to the window: the categories, or an error text.
struct Configuracao {
    std::vector<Categoria> categorias;
    std::string erro;  // empty on success
};

inline constexpr std::string_view DEFAULT_ICON = "\U0001F4E6";  // 📦

// Build-time options.
inline constexpr bool SORT_ALPHABETICAL = false;
inline constexpr bool MOSTRAR_INDISPONIVEIS = true;
inline constexpr bool FECHAR_APOS_ABRIR = true;
inline constexpr int FECHAR_DELAY_MS = 700;

inline const std::vector<std::string> IMAGE_EXTENSIONS = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico"};

// The built-in catalogue: a list of categories {categoria, programas: [...]}.
extern const nlohmann::json MENU_PROGRAMAS;

// Validates a catalogue. Text keys of another JSON type count as absent; a
// category or program that is not an object is skipped. Never throws.
Configuracao load_config(const nlohmann::json& catalogo = MENU_PROGRAMAS, bool ordenar = SORT_ALPHABETICAL,
                         bool mostrar_indisponiveis = MOSTRAR_INDISPONIVEIS);

// The training mode: the key of its card (an internal entry that names no
// book tool) and what the package certidoes-treinamento installs beside the
// program's own resources (share/certidoes): the stand-in server, the sample
// book's photos and the stand-in's scenario for them.
inline constexpr std::string_view APP_TREINAMENTO = "treinamento";
struct ArquivosTreinamento {
    std::filesystem::path simulador;  // <prefix>/libexec/certidoes-treinamento/simulador
    std::filesystem::path livro;      // <prefix>/share/certidoes-treinamento/livro
    std::filesystem::path cenario;    // <prefix>/share/certidoes-treinamento/cenario.json
};
// The training package's files when all of them are present now (the stand-in
// executable, a book folder with at least one photo, the scenario); nothing
// otherwise. <prefix> is the parent of the resource folder's parent.
std::optional<ArquivosTreinamento> treinamento_instalado();
// `catalogo` with the category "Treinamento" and its one card, "Modo de
// treinamento", appended when `com_treinamento`; unchanged otherwise.
nlohmann::json com_treinamento(nlohmann::json catalogo, bool com_treinamento);

// Full path of an external program: the program folder joined with `arquivo`.
std::filesystem::path caminho_externo(std::string_view arquivo);
// Whether an external program's file is in the program folder now.
bool arquivo_presente(std::string_view arquivo);

// Whether the icon text names an image (ends with one of IMAGE_EXTENSIONS, any case).
bool is_image_icon(std::string_view icone);

// "Categorias: N   |   Aplicações: M   |   Status: Pronto" (or "K não instalado(s)").
std::string texto_status(const std::vector<Categoria>& categorias);

}  // namespace certidoes::menu
