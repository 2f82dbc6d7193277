#include "extraction/campos.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace certidoes::extraction {

namespace {

using json = nlohmann::json;

// The file's JSON value; discarded when it is missing, unreadable, not UTF-8
// or not JSON. The parser would take a NUL byte for the end of the text, and
// JSON allows none.
json ler_json(const shell::fs::path& caminho) {
    try {
        const std::string texto = base::ler_texto_utf8(caminho);
        if (texto.find('\0') != std::string::npos) return json(json::value_t::discarded);
        return json::parse(texto, nullptr, false);
    } catch (const std::exception&) {
        return json(json::value_t::discarded);
    }
}

// Truth of a selection value: false, zero, null and empty texts, arrays and
// objects unselect; everything else selects.
bool verdadeiro(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return v.get<double>() != 0.0;
        case json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object: return !v.empty();
        default: return false;
    }
}

// Frame of the guidelines block.
constexpr std::size_t LARGURA_MOLDURA = 47;

// Deepest nesting of a rule value written into the block.
constexpr std::size_t MAX_ANINHAMENTO = 64;

// Whether a value nests arrays or objects deeper than `limite`, walked
// without recursion.
bool aninhado_demais(const json& valor, std::size_t limite) {
    std::vector<std::pair<const json*, std::size_t>> pendentes = {{&valor, 0}};
    while (!pendentes.empty()) {
        const auto [v, nivel] = pendentes.back();
        pendentes.pop_back();
        if (!v->is_structured()) continue;
        if (nivel == limite) return true;
        for (const json& filho : *v)
            pendentes.emplace_back(&filho, nivel + 1);
    }
    return false;
}

// A member of a rule entry as prompt text: a text as it stands, any other
// value as its JSON text. A value nested deeper than any rule would be fails
// instead of reaching the writer, which recurses once per level.
std::string como_texto(const json& entrada, const char* membro, std::size_t posicao, const std::string& arquivo) {
    const auto it = entrada.find(membro);
    if (it == entrada.end())
        throw std::runtime_error(
            fmt::format("Diretriz inválida em {} (entrada {}): falta o campo '{}'.", arquivo, posicao, membro));
    if (it->is_string()) return it->get<std::string>();
    if (aninhado_demais(*it, MAX_ANINHAMENTO))
        throw std::runtime_error(fmt::format(
            "Diretriz inválida em {} (entrada {}): o campo '{}' tem aninhamento demais.", arquivo, posicao, membro));
    return it->dump();
}

}  // namespace

SelecaoCampos carregar_config_campos(const shell::PerfilCertidao& perfil) {
    SelecaoCampos selecao;
    for (const auto& c : perfil.CAMPOS_EXTRACAO)
        selecao[c.ia] = true;
    const json dados = ler_json(shell::caminho_configuracao(perfil.arquivo_config_campos));
    if (!dados.is_object()) return selecao;
    for (const auto& [nome, valor] : dados.items()) {
        const auto it = selecao.find(nome);
        if (it != selecao.end()) it->second = verdadeiro(valor);
    }
    return selecao;
}

std::vector<std::string> campos_selecionados(const shell::PerfilCertidao& perfil) {
    const SelecaoCampos selecao = carregar_config_campos(perfil);
    std::vector<std::string> campos;
    for (const auto& c : perfil.CAMPOS_EXTRACAO)
        if (selecao.at(c.ia)) campos.push_back(c.ia);
    return campos;
}

std::optional<shell::FalhaAoSalvar> salvar_config_campos(const shell::PerfilCertidao& perfil,
                                                         const SelecaoCampos& selecao) {
    try {
        nlohmann::ordered_json dados = nlohmann::ordered_json::object();
        for (const auto& c : perfil.CAMPOS_EXTRACAO)
            if (const auto it = selecao.find(c.ia); it != selecao.end()) dados[c.ia] = it->second;
        base::gravar_atomico(shell::criar_pasta_configuracao() / perfil.arquivo_config_campos, dados.dump(2));
        return std::nullopt;
    } catch (const std::exception& e) {
        shell::diag::aviso(fmt::format("Não foi possível salvar config_campos.json: {}", e.what()));
        return shell::FalhaAoSalvar{fmt::format("A seleção de campos não pôde ser salva em {}; confira o espaço em "
                                                "disco e a permissão de gravação dessa pasta.",
                                                shell::pasta_configuracao().string()),
                                    e.what()};
    }
}

json _ler_diretrizes(const shell::PerfilCertidao& perfil) {
    json dados = ler_json(shell::caminho_configuracao(perfil.arquivo_diretrizes));
    if (!dados.is_array()) return json::array();
    return dados;
}

std::string obter_bloco_diretrizes(const shell::PerfilCertidao& perfil) {
    const json regras = _ler_diretrizes(perfil);
    if (regras.empty()) return {};
    const std::string dupla = base::repetir("═", LARGURA_MOLDURA);
    std::vector<std::string> linhas = {dupla, "DIRETRIZES E CORREÇÕES GLOBAIS",
                                       "(Regras aprendidas — aplicar em TODAS as certidões com prioridade máxima)",
                                       dupla};
    std::size_t posicao = 0;
    for (const json& entrada : regras) {
        ++posicao;
        if (!entrada.is_object())
            throw std::runtime_error(fmt::format("Diretriz inválida em {} (entrada {}): não é um objeto.",
                                                 perfil.arquivo_diretrizes, posicao));
        const std::string id = como_texto(entrada, "id", posicao, perfil.arquivo_diretrizes);
        const std::string data = como_texto(entrada, "data", posicao, perfil.arquivo_diretrizes);
        const std::string regra = como_texto(entrada, "regra", posicao, perfil.arquivo_diretrizes);
        linhas.push_back(fmt::format("[Regra #{} — {}]", id, data));
        linhas.push_back(regra);
        linhas.emplace_back();
    }
    linhas.push_back(dupla);
    return base::juntar(linhas, "\n");
}

}  // namespace certidoes::extraction
