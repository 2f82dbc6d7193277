#include "extraction/normalizacao.h"

#include "base/padroes.h"
#include "base/texto.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace certidoes::extraction {

namespace {

using base::Padrao;
using Palavra = std::pair<std::string_view, int>;

// Word tables, compared lower-cased and without accents.
// clang-format off
constexpr auto MESES = std::to_array<Palavra>({
    {"janeiro", 1}, {"janeyro", 1}, {"fevereiro", 2}, {"fevereyro", 2}, {"marco", 3}, {"abril", 4},
    {"maio", 5}, {"mayo", 5}, {"junho", 6}, {"julho", 7}, {"agosto", 8}, {"setembro", 9},
    {"outubro", 10}, {"oitubro", 10}, {"novembro", 11}, {"dezembro", 12},
});
constexpr auto UNIDADES = std::to_array<Palavra>({
    {"um", 1}, {"uma", 1}, {"primeiro", 1}, {"dois", 2}, {"duas", 2}, {"tres", 3}, {"quatro", 4},
    {"cinco", 5}, {"seis", 6}, {"sete", 7}, {"oito", 8}, {"nove", 9},
});
constexpr auto DEZ_A_DEZENOVE = std::to_array<Palavra>({
    {"dez", 10}, {"onze", 11}, {"doze", 12}, {"treze", 13}, {"quatorze", 14}, {"catorze", 14},
    {"quinze", 15}, {"dezesseis", 16}, {"dezessete", 17}, {"dezoito", 18}, {"dezenove", 19},
    {"dezanove", 19},
});
constexpr auto DEZENAS = std::to_array<Palavra>({
    {"vinte", 20}, {"trinta", 30}, {"quarenta", 40}, {"cinquenta", 50}, {"cincoenta", 50},
    {"sessenta", 60}, {"setenta", 70}, {"oitenta", 80}, {"noventa", 90},
});
constexpr auto CENTENAS = std::to_array<Palavra>({
    {"cem", 100}, {"cento", 100}, {"duzentos", 200}, {"trezentos", 300}, {"quatrocentos", 400},
    {"quinhentos", 500}, {"seiscentos", 600}, {"setecentos", 700}, {"oitocentos", 800},
    {"novecentos", 900},
});
// clang-format on
constexpr std::array<std::string_view, 4> PREENCHIMENTOS = {"e", "de", "do", "da"};

template <std::size_t N>
std::optional<int> procurar(const std::array<Palavra, N>& tabela, std::string_view palavra) {
    for (const auto& [p, v] : tabela)
        if (p == palavra) return v;
    return std::nullopt;
}

std::optional<int> valor_da_palavra(std::string_view palavra) {
    if (auto v = procurar(CENTENAS, palavra)) return v;
    if (auto v = procurar(DEZENAS, palavra)) return v;
    if (auto v = procurar(DEZ_A_DEZENOVE, palavra)) return v;
    return procurar(UNIDADES, palavra);
}

constexpr unsigned CAIXA = Padrao::ignorar_caixa;

const Padrao RX_SUFIXO_ORDINAL("(?<=[0-9])\\s*[oa°º]+\\z");
const Padrao RX_SO_DIGITOS("[0-9]{1,4}");
const Padrao RX_SEPARADOR_PALAVRAS("[\\s,]+");

// Letters of the written-out date: a to z and ç, ã, ê, ô, either case.
#define LETRA "a-zçãêô"
const Padrao RX_DATA_ANO_PRIMEIRO("\\s*([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\s*");
const Padrao RX_DATA_DIA_PRIMEIRO("\\s*([0-9]{1,2})[/.\\-]([0-9]{1,2})[/.\\-]([0-9]{2,4})\\s*\\.?\\s*");
const Padrao RX_DATA_EXTENSO("\\s*(?:aos?\\s+)?([0-9]{1,2}(?:\\s*[º°oa])?|[" LETRA " ]+?)\\s+de\\s+([" LETRA
                             "]+)\\s+(?:de|do\\s+ano\\s+de)\\s+([0-9]{4}|[" LETRA " ]+?)\\s*\\.?\\s*",
                             CAIXA);
#undef LETRA

// No written-out date comes near this length; longer values skip the form
// whose lazy runs would otherwise backtrack quadratically.
constexpr std::size_t MAX_DATA_EXTENSO = 200;

const Padrao RX_DIGITOS_FOLHA("[0-9]{1,6}");
const Padrao RX_VERSO_PALAVRA("\\b(?:v|verso)\\b", CAIXA);
const Padrao RX_VERSO_INICIO("[\\s\\-]*v", CAIXA);

const Padrao RX_PALAVRA_MASC("\\bMASC");
const Padrao RX_PALAVRA_FEMIN("\\bFEMIN");

// Skin colours, first hit wins (tested on upper-case text without accents).
const std::array<std::pair<Padrao, std::string_view>, 5> CORES = {{
    {Padrao("\\bBRANC[OA]"), "BRANCA"},
    {Padrao("\\bPARD[OA]"), "PARDA"},
    {Padrao("\\b(?:PRET|NEGR)[OA]"), "PRETA"},
    {Padrao("\\bAMAREL[OA]"), "AMARELA"},
    {Padrao("\\b(?:INDIGEN|CABOCL)"), "INDÍGENA"},
}};

// Tested on text without accents, hence "nao" alone.
const Padrao RX_INDIGENTE(
    "\\bindigente|\\bindigencia|corpo\\s+nao\\s+reclamad|nao\\s+identificad[oa]|desconhecid[oa]\\s+de\\s+nome"
    "|sepultad[oa]\\s+(?:como\\s+)?indigente",
    CAIXA);
const Padrao RX_ANULACAO(
    "sem\\s+efeito|anulad[oa]|cancelad[oa]|inutilizad[oa]|tornad[oa]\\s+sem\\s+efeito|em\\s+branco", CAIXA);

constexpr std::string_view SEM_EFEITO = "SEM EFEITO";

std::string sem_acento_maiusculo(std::string_view valor) {
    return base::maiusculas(base::aparar(_sem_acento(valor)));
}

bool contem_sem_efeito(std::string_view valor) {
    return sem_acento_maiusculo(valor).find(SEM_EFEITO) != std::string::npos;
}

int para_int(std::string_view digitos) {
    int n = 0;
    for (char c : digitos)
        n = n * 10 + (c - '0');
    return n;
}

std::string formatar_data(std::int64_t dia, std::int64_t mes, std::int64_t ano) {
    return fmt::format("{:02d}/{:02d}/{:04d}", dia, mes, ano);
}

bool dia_mes_validos(std::int64_t dia, std::int64_t mes) {
    return dia >= 1 && dia <= 31 && mes >= 1 && mes <= 12;
}

std::optional<std::string> data_por_extenso(std::string_view valor) {
    if (base::comprimento(valor) > MAX_DATA_EXTENSO) return std::nullopt;
    const auto m = RX_DATA_EXTENSO.inteiro(valor);
    if (!m) return std::nullopt;
    const auto dia = _extenso_para_numero(m->grupo(1));
    const auto mes = procurar(MESES, base::minusculas(_sem_acento(m->grupo(2))));
    auto ano = _extenso_para_numero(m->grupo(3));
    if (!dia || !mes || !ano || *ano == 0 || *dia < 1 || *dia > 31) return std::nullopt;
    if (*ano < 100) *ano += 1900;
    return formatar_data(*dia, *mes, *ano);
}

// The book-rule columns, as AI fields of the type.
struct CamposAnulacao {
    std::vector<std::string_view> testados;      // an answer "SEM EFEITO" here annuls
    std::vector<std::string_view> obrigatorios;  // one blank lets the text's expression annul
};

const CamposAnulacao* campos_anulacao(shell::RegrasLivro regras) {
    static const CamposAnulacao nascimento{
        {"NOME", "SEXO", "FILIACAO_1", "FILIACAO_2", "DATA_REGISTRO", "DATA_NASCIMENTO"},
        {"NOME", "FILIACAO_2"},
    };
    static const CamposAnulacao obito{
        {"NOME_OBITUADO", "SEXO", "FILIACAO_1", "FILIACAO_2", "DATA_REGISTRO", "DATA_OBITO", "COR_DA_PELE"},
        {"NOME_OBITUADO"},
    };
    switch (regras) {
        case shell::RegrasLivro::nascimento: return &nascimento;
        case shell::RegrasLivro::obito: return &obito;
        case shell::RegrasLivro::nenhuma: return nullptr;
    }
    return nullptr;
}

void definir(LinhaCsv& linha, std::string_view coluna, std::string valor) {
    linha.insert_or_assign(std::string(coluna), std::move(valor));
}

// Replaces a non-empty column's value by its normalised form.
template <typename Normalizador>
void normalizar_se_preenchido(LinhaCsv& linha, std::string_view coluna, Normalizador normalizar) {
    const std::string_view v = valor_de(linha, coluna);
    if (!v.empty()) definir(linha, coluna, normalizar(v));
}

// Steps shared by birth and death books: fixed parents' sexes, sex and sheet.
void regras_comuns(const shell::PerfilCertidao& p, LinhaCsv& linha) {
    for (const auto& [campo, valor] : p.CAMPOS_DETERMINISTICOS)
        definir(linha, p.coluna_de(campo), valor);
    normalizar_se_preenchido(linha, p.coluna_de("SEXO"), normalizar_sexo);
    normalizar_se_preenchido(linha, p.COLUNA_FOLHA, normalizar_folha);
}

// Annuls the row when the record is annulled; says whether it did.
bool anular_se_sem_efeito(const shell::PerfilCertidao& p, LinhaCsv& linha, std::string_view texto) {
    if (!detectar_sem_efeito(p, texto, linha)) return false;
    const auto& mantidos = p.CAMPOS_MANTIDOS_SEM_EFEITO;
    for (const std::string& coluna : p.CAMPOS_CONTEUDO)
        if (std::find(mantidos.begin(), mantidos.end(), coluna) == mantidos.end())
            definir(linha, coluna, p.VALOR_SEM_EFEITO.value_or(std::string(SEM_EFEITO)));
    return true;
}

}  // namespace

std::string _sem_acento(std::string_view texto) {
    return base::sem_acentos(texto);
}

std::optional<std::int64_t> _extenso_para_numero(std::string_view texto) {
    std::string t = base::aparar(_sem_acento(base::minusculas(texto)));
    if (const auto m = RX_SUFIXO_ORDINAL.procurar(t)) t.resize(m->inicio());
    while (!t.empty() && t.back() == '.')
        t.pop_back();
    t = base::aparar(t);
    if (RX_SO_DIGITOS.casa_inteiro(t)) return para_int(t);

    std::int64_t total = 0;
    bool viu_numero = false;
    std::size_t inicio = 0;
    const auto tratar = [&](std::string_view peca) {
        if (peca.empty() || std::find(PREENCHIMENTOS.begin(), PREENCHIMENTOS.end(), peca) != PREENCHIMENTOS.end())
            return true;
        viu_numero = true;
        if (peca == "mil") return !__builtin_mul_overflow(total == 0 ? 1 : total, 1000, &total);
        const auto v = valor_da_palavra(peca);
        return v && !__builtin_add_overflow(total, *v, &total);
    };
    for (const auto& sep : RX_SEPARADOR_PALAVRAS.todos(t)) {
        if (!tratar(std::string_view(t).substr(inicio, sep.inicio() - inicio))) return std::nullopt;
        inicio = sep.fim();
    }
    if (!tratar(std::string_view(t).substr(inicio))) return std::nullopt;
    if (!viu_numero) return std::nullopt;
    return total;
}

std::string normalizar_data(std::string_view valor) {
    if (base::em_branco(valor)) return std::string(valor);
    const std::string t = base::aparar(valor);
    if (const auto m = RX_DATA_ANO_PRIMEIRO.inteiro(t)) {
        const int dia = para_int(m->grupo(3)), mes = para_int(m->grupo(2));
        // Neither later form can match a year-first value, so a bad one stays as it is.
        return dia_mes_validos(dia, mes) ? formatar_data(dia, mes, para_int(m->grupo(1))) : std::string(valor);
    }
    if (const auto m = RX_DATA_DIA_PRIMEIRO.inteiro(t)) {
        const int dia = para_int(m->grupo(1)), mes = para_int(m->grupo(2));
        int ano = para_int(m->grupo(3));
        if (ano < 100) ano += 1900;
        return dia_mes_validos(dia, mes) ? formatar_data(dia, mes, ano) : std::string(valor);
    }
    if (auto data = data_por_extenso(t)) return std::move(*data);
    return std::string(valor);
}

void normalizar_datas_da_linha(LinhaCsv& linha) {
    for (auto& [coluna, valor] : linha)
        if (coluna != "Arquivo") valor = normalizar_data(valor);
}

std::string normalizar_folha(std::string_view valor) {
    const auto m = RX_DIGITOS_FOLHA.procurar(valor);
    if (!m) return {};
    std::string numero(m->grupo(0));
    numero.erase(0, std::min(numero.find_first_not_of('0'), numero.size() - 1));
    const std::string_view resto = valor.substr(m->fim());
    const bool verso = RX_VERSO_PALAVRA.contem(resto) || RX_VERSO_INICIO.no_inicio(resto);
    return verso ? numero + "V" : numero;
}

std::string normalizar_sexo(std::string_view valor) {
    const std::string v = sem_acento_maiusculo(valor);
    if (v.find(SEM_EFEITO) != std::string::npos) return std::string(SEM_EFEITO);
    if (RX_PALAVRA_MASC.contem(v) || v == "M" || v == "MAS") return "MASCULINO";
    if (RX_PALAVRA_FEMIN.contem(v) || v == "F" || v == "FEM") return "FEMININO";
    return {};
}

std::string normalizar_cor_pele(std::string_view valor) {
    const std::string v = sem_acento_maiusculo(valor);
    if (v.find(SEM_EFEITO) != std::string::npos) return std::string(SEM_EFEITO);
    for (const auto& [padrao, cor] : CORES)
        if (padrao.contem(v)) return std::string(cor);
    return {};
}

std::string normalizar_indigente(std::string_view valor, std::string_view texto) {
    const std::string v = sem_acento_maiusculo(valor);
    if (v.find(SEM_EFEITO) != std::string::npos) return std::string(SEM_EFEITO);
    if (v == "NAO" || v == "N" || v == "NAO INDIGENTE" || v == "-") return {};
    if (v == "SIM" || v == "S" || v == "X" || v == "INDIGENTE" || RX_INDIGENTE.contem(v)) return "SIM";
    if (RX_INDIGENTE.contem(_sem_acento(texto))) return "SIM";
    return {};
}

bool detectar_sem_efeito(const shell::PerfilCertidao& perfil, std::string_view texto, const LinhaCsv& linha) {
    const CamposAnulacao* campos = campos_anulacao(perfil.REGRAS_LIVRO);
    if (!campos) return false;
    const auto valor = [&](std::string_view campo) { return valor_de(linha, perfil.coluna_de(campo)); };
    for (std::string_view campo : campos->testados)
        if (contem_sem_efeito(valor(campo))) return true;
    const bool falta_conteudo = std::any_of(campos->obrigatorios.begin(), campos->obrigatorios.end(),
                                            [&](std::string_view campo) { return base::em_branco(valor(campo)); });
    return falta_conteudo && RX_ANULACAO.contem(texto);
}

void aplicar_regras_nascimento(LinhaCsv& linha, std::string_view texto) {
    const auto& p = shell::perfil_por_codigo("nascimento");
    regras_comuns(p, linha);
    if (anular_se_sem_efeito(p, linha, texto)) return;
    // Last, so that an annulled record shows "SEM EFEITO" rather than "[N/A]".
    for (std::string_view campo : {"FILIACAO_1", "FILIACAO_2"}) {
        const std::string coluna = p.coluna_de(campo);
        if (base::em_branco(valor_de(linha, coluna))) definir(linha, coluna, p.VALOR_SEM_FILIACAO.value_or(""));
    }
}

void aplicar_regras_obito(LinhaCsv& linha, std::string_view texto) {
    const auto& p = shell::perfil_por_codigo("obito");
    regras_comuns(p, linha);
    normalizar_se_preenchido(linha, p.coluna_de("COR_DA_PELE"), normalizar_cor_pele);
    const std::string indigente = p.coluna_de("INDIGENTE");
    definir(linha, indigente, normalizar_indigente(valor_de(linha, indigente), texto));
    anular_se_sem_efeito(p, linha, texto);
    // A missing parent stays an empty cell: death books have no "[N/A]".
}

void aplicar_regras_livro(const shell::PerfilCertidao& perfil, LinhaCsv& linha, std::string_view texto) {
    switch (perfil.REGRAS_LIVRO) {
        case shell::RegrasLivro::nascimento: aplicar_regras_nascimento(linha, texto); break;
        case shell::RegrasLivro::obito: aplicar_regras_obito(linha, texto); break;
        case shell::RegrasLivro::nenhuma: break;
    }
}

}  // namespace certidoes::extraction
