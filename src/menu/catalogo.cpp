#include "menu/catalogo.h"

#include "base/texto.h"
#include "shell/pastas.h"
#include "shell/perfis.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace certidoes::menu {

using nlohmann::json;

const json MENU_PROGRAMAS = json::array({
    {
        {"categoria", "Certidões — Extração para CSV"},
        {"programas",
         {
             {{"nome", "Certidão de Nascimento"},
              {"app", "nascimento"},
              {"icone", "\U0001F476"},
              {"descricao", "Transcreve e extrai os dados do livro de nascimento para CSV"}},
             {{"nome", "Certidão de Casamento"},
              {"app", "casamento"},
              {"icone", "\U0001F48D"},
              {"descricao", "Transcreve e extrai os dados do livro de casamento para CSV"}},
             {{"nome", "Certidão de Óbito"},
              {"app", "obito"},
              {"icone", "\U0001F56F"},
              {"descricao", "Transcreve e extrai os dados do livro de óbito para CSV"}},
         }},
    },
});

namespace {

// A text key, trimmed; absent when missing or not a JSON string.
std::string texto(const json& objeto, const char* chave) {
    const auto it = objeto.find(chave);
    if (it == objeto.end() || !it->is_string()) return "";
    return base::aparar(it->get_ref<const std::string&>());
}

// One text becomes one argument, unchanged; in a list every item becomes a
// text and the blank ones are dropped; anything else gives no arguments.
std::vector<std::string> argumentos(const json& objeto) {
    const auto it = objeto.find("argumentos");
    if (it == objeto.end()) return {};
    if (it->is_string()) return {it->get<std::string>()};
    std::vector<std::string> r;
    if (!it->is_array()) return r;
    for (const json& item : *it) {
        if (item.is_null()) continue;
        std::string s = item.is_string() ? item.get<std::string>() : item.dump();
        if (!base::em_branco(s)) r.push_back(std::move(s));
    }
    return r;
}

bool disponivel(const Programa& p) {
    if (p.app == APP_TREINAMENTO) return treinamento_instalado().has_value();
    if (p.interno()) return shell::e_codigo_conhecido(p.app);
    return arquivo_presente(p.arquivo);
}

std::optional<Programa> validar_programa(const json& objeto) {
    if (!objeto.is_object()) return std::nullopt;
    const auto oculto = objeto.find("oculto");
    if (oculto != objeto.end() && oculto->is_boolean() && oculto->get<bool>()) return std::nullopt;
    Programa p;
    p.nome = texto(objeto, "nome");
    p.app = base::minusculas(texto(objeto, "app"));
    p.arquivo = texto(objeto, "arquivo");
    if (p.nome.empty() || (p.app.empty() && p.arquivo.empty())) return std::nullopt;
    p.icone = texto(objeto, "icone");
    if (p.icone.empty()) p.icone = DEFAULT_ICON;
    p.descricao = texto(objeto, "descricao");
    p.argumentos = argumentos(objeto);
    p.disponivel = disponivel(p);
    return p;
}

}  // namespace

Configuracao load_config(const json& catalogo, bool ordenar, bool mostrar_indisponiveis) {
    Configuracao r;
    if (!catalogo.is_array()) {
        r.erro = "MENU_PROGRAMAS deve ser uma lista de categorias.";
        return r;
    }
    for (const json& cat : catalogo) {
        if (!cat.is_object()) continue;
        Categoria c;
        c.nome = texto(cat, "categoria");
        const auto programas = cat.find("programas");
        if (c.nome.empty() || programas == cat.end() || !programas->is_array()) continue;
        for (const json& prog : *programas)
            if (auto p = validar_programa(prog); p && (p->disponivel || mostrar_indisponiveis))
                c.programas.push_back(std::move(*p));
        if (ordenar)
            std::stable_sort(c.programas.begin(), c.programas.end(), [](const Programa& a, const Programa& b) {
                return base::minusculas(a.nome) < base::minusculas(b.nome);
            });
        if (!c.programas.empty()) r.categorias.push_back(std::move(c));
    }
    if (r.categorias.empty()) r.erro = "Nenhuma categoria ou programa válido em MENU_PROGRAMAS.";
    return r;
}

std::optional<ArquivosTreinamento> treinamento_instalado() {
    namespace fs = std::filesystem;
    const fs::path prefixo = shell::pasta_recursos().parent_path().parent_path();
    ArquivosTreinamento a{prefixo / "libexec" / "certidoes-treinamento" / "simulador",
                          prefixo / "share" / "certidoes-treinamento" / "livro",
                          prefixo / "share" / "certidoes-treinamento" / "cenario.json"};
    std::error_code ec;
    if (!fs::is_regular_file(a.simulador, ec) || ::access(a.simulador.c_str(), X_OK) != 0) return std::nullopt;
    if (!fs::is_regular_file(a.cenario, ec) || !fs::is_directory(a.livro, ec)) return std::nullopt;
    for (fs::directory_iterator it(a.livro, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->is_regular_file(ec)) return a;
    return std::nullopt;
}

json com_treinamento(json catalogo, bool com_treinamento) {
    if (!com_treinamento || !catalogo.is_array()) return catalogo;
    catalogo.push_back({{"categoria", "Treinamento"},
                        {"programas",
                         {{{"nome", "Modo de treinamento"},
                           {"app", APP_TREINAMENTO},
                           {"icone", "\U0001F393"},
                           {"descricao", "Um livro de exemplo, sem usar a chave nem gastar créditos"}}}}});
    return catalogo;
}

std::filesystem::path caminho_externo(std::string_view arquivo) {
    return shell::get_base_dir() / std::filesystem::path(arquivo);
}

bool arquivo_presente(std::string_view arquivo) {
    if (arquivo.empty()) return false;
    std::error_code ec;
    const auto caminho = caminho_externo(arquivo);
    return std::filesystem::exists(caminho, ec) && !std::filesystem::is_directory(caminho, ec);
}

bool is_image_icon(std::string_view icone) {
    const std::string minusc = base::minusculas(icone);
    return std::any_of(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(),
                       [&](const std::string& ext) { return minusc.ends_with(ext); });
}

std::string texto_status(const std::vector<Categoria>& categorias) {
    std::size_t apps = 0, faltando = 0;
    for (const auto& c : categorias) {
        apps += c.programas.size();
        faltando +=
            std::count_if(c.programas.begin(), c.programas.end(), [](const Programa& p) { return !p.disponivel; });
    }
    const std::string situacao = faltando == 0 ? "Pronto" : fmt::format("{} não instalado(s)", faltando);
    return fmt::format("Categorias: {}   |   Aplicações: {}   |   Status: {}", categorias.size(), apps, situacao);
}

}  // namespace certidoes::menu
