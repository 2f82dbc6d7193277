#include "busca/registro.h"

#include "base/arquivo_certidao.h"
#include "base/padroes.h"
#include "base/texto.h"

#include <algorithm>

namespace certidoes::busca {

namespace {

constexpr char SEPARADOR_VALORES = '\x1f';

const base::Padrao RX_ANO(R"((?<![0-9])(1[5-9][0-9]{2}|20[0-9]{2})(?![0-9]))");

std::vector<std::string> colunas_com_prefixo(const shell::PerfilCertidao& perfil,
                                             std::initializer_list<std::string_view> prefixos) {
    std::vector<std::string> r;
    for (const shell::CampoExtracao& c : perfil.CAMPOS_EXTRACAO)
        if (std::any_of(prefixos.begin(), prefixos.end(), [&](std::string_view p) { return c.ia.starts_with(p); }))
            r.push_back(c.coluna);
    return r;
}

}  // namespace

fs::path CertidaoDoAcervo::caminho() const {
    return pasta / (em_arquivos_n ? base::T_PASTA_SAIDA_N : base::T_PASTA_SAIDA) / arquivo;
}

std::string CertidaoDoAcervo::data() const {
    for (auto it = datas.rbegin(); it != datas.rend(); ++it)
        if (!base::em_branco(it->second)) return it->second;
    return "";
}

std::vector<std::string> colunas_de_nome(const shell::PerfilCertidao& perfil) {
    return colunas_com_prefixo(perfil, {"NOME", "NOVO_NOME", "FILIACAO"});
}

std::vector<std::string> colunas_de_data(const shell::PerfilCertidao& perfil) {
    return colunas_com_prefixo(perfil, {"DATA_"});
}

std::optional<int> ano_de(std::string_view data) {
    const auto m = RX_ANO.procurar(data);
    if (!m) return std::nullopt;
    return base::ler_numero<int>(m->grupo(1));
}

std::vector<std::string_view> partes(std::string_view texto, char separador) {
    std::vector<std::string_view> r;
    std::size_t inicio = 0;
    for (;;) {
        const auto fim = texto.find(separador, inicio);
        r.push_back(texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
        if (fim == std::string_view::npos) return r;
        inicio = fim + 1;
    }
}

std::string juntar_valores(const std::vector<std::string>& valores) {
    std::string r;
    for (std::size_t i = 0; i < valores.size(); ++i) {
        if (i > 0) r += SEPARADOR_VALORES;
        std::string v = valores[i];
        std::replace(v.begin(), v.end(), SEPARADOR_VALORES, ' ');
        r += v;
    }
    return r;
}

std::vector<std::string> separar_valores(std::string_view texto) {
    const std::vector<std::string_view> p = partes(texto, SEPARADOR_VALORES);
    return {p.begin(), p.end()};
}

std::string chave_de_numero(std::string_view numero) {
    std::string r = base::sem_acentos(base::maiusculas(base::aparar(numero)));
    if (!r.empty() && std::all_of(r.begin(), r.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto primeiro = r.find_first_not_of('0');
        r = primeiro == std::string::npos ? "0" : r.substr(primeiro);
    }
    return r;
}

}  // namespace certidoes::busca
