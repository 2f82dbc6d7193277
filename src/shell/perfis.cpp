#include "shell/perfis.h"

#include "shell/logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace certidoes::shell {

namespace {

std::string instrucao_extracao(std::string_view tipo_certidao) {
    return fmt::format(
        "Você é um especialista em paleografia e em análise de documentos cartorários históricos brasileiros. "
        "Sua tarefa é extrair dados estruturados de {} antigas e manuscritas, mesmo que parcialmente "
        "ilegíveis, amareladas, manchadas ou tortas.\n"
        "\n"
        "REGRAS ABSOLUTAS:\n"
        "1. NUNCA invente nem complete dados por dedução.\n"
        "2. Campo não encontrado: deixe o valor VAZIO após o separador.\n"
        "3. Responda EXCLUSIVAMENTE no formato CAMPO|||VALOR, uma linha por campo.\n"
        "4. Sem JSON, sem Markdown, sem listas, sem comentários e sem texto antes ou depois.\n"
        "5. Leia a imagem inteira, inclusive as margens e as notas laterais (averbações).\n"
        "6. Reconheça tanto o texto impresso quanto o manuscrito.",
        tipo_certidao);
}

void completar(PerfilCertidao& p) {
    p.CAMPOS_CSV.clear();
    p.CAMPOS_CSV.push_back("Arquivo");
    for (const auto& c : p.CAMPOS_EXTRACAO) {
        p.CAMPOS_CSV.push_back(c.coluna);
        p.CAMPOS_CONTEUDO.push_back(c.coluna);
        p.MAPA_IA_CSV.emplace(c.ia, c.coluna);
    }
    p.CAMPOS_CSV.insert(p.CAMPOS_CSV.end(), COLUNAS_CONTROLE.begin(), COLUNAS_CONTROLE.end());
    p.arquivo_config_campos = fmt::format("config_campos_{}.json", p.PROGRAMA_CODIGO);
    p.arquivo_diretrizes = fmt::format("diretrizes_{}.json", p.PROGRAMA_CODIGO);
    p.arquivo_log_erros = diag::arquivo_de_erros(p.PROGRAMA_CODIGO);
}

PerfilCertidao casamento() {
    PerfilCertidao p;
    p.PROGRAMA_CODIGO = "casamento";
    p.NOME_TIPO = "Casamento";
    p.MOSTRA_TITULO_PRODUTO = true;
    p.MOSTRA_DICA_0V = true;
    p.CAMPOS_EXTRACAO = {
        {"DATA_REGISTRO", "Data_Registro", "Data do Registro"},
        {"LIVRO", "Livro", "Livro"},
        {"FOLHA", "Folha", "Folha"},
        {"TERMO", "Termo", "Termo"},
        {"NOME_NOIVO_SOLTEIRO", "Nome_Noivo_Solteiro", "Nome do Noivo (solteiro)"},
        {"NOVO_NOME_NOIVO", "Novo_Nome_Noivo", "Novo Nome do Noivo"},
        {"SEXO_NOIVO", "Sexo_Noivo", "Sexo do Noivo"},
        {"NOME_NOIVA_SOLTEIRA", "Nome_Noiva_Solteira", "Nome da Noiva (solteira)"},
        {"NOVO_NOME_NOIVA", "Novo_Nome_Noiva", "Novo Nome da Noiva"},
        {"SEXO_NOIVA", "Sexo_Noiva", "Sexo da Noiva"},
        {"DATA_CASAMENTO", "Data_Casamento", "Data do Casamento"},
    };
    p.COLUNA_LIVRO = "Livro";
    p.COLUNA_FOLHA = "Folha";
    p.CAMPO_FOLHA = "FOLHA";
    p.COLUNA_TERMO = "Termo";
    p.CAMPO_NOME_OBRIGATORIO = "NOME_NOIVO_SOLTEIRO";
    p.COLUNA_NOME_OBRIGATORIO = "Nome_Noivo_Solteiro";
    p.ROTULO_SEM_NOME = "SEM NOME DO NOIVO";
    p.SYSTEM_INSTRUCTION_EXTRACAO = instrucao_extracao("certidões de casamento");
    p.CORRIGE_SEQUENCIA = true;
    p.COPIA_NOVO_NOME = true;
    p.REGRAS_LIVRO = RegrasLivro::nenhuma;
    p.VARIANTE_PROMPT = VariantePrompt::casamento;
    completar(p);
    return p;
}

// Rows shared by birth and death books: 1-4 and 6-10.
std::vector<CampoExtracao> campos_pessoa(CampoExtracao nome, std::string rotulo_sexo) {
    return {
        {"DATA_REGISTRO", "DATA REGISTRO", "Data do Registro"},
        {"LIVRO", "LIVRO", "Livro"},
        {"FOLHAS", "FOLHAS", "Folhas"},
        {"TERMO", "TERMO", "Termo"},
        std::move(nome),
        {"SEXO", "SEXO", std::move(rotulo_sexo)},
        {"FILIACAO_1", "FILIAÇÃO 1", "Filiação 1 (pai)"},
        {"SEXO_1", "SEXO 1", "Sexo da Filiação 1"},
        {"FILIACAO_2", "FILIAÇÃO 2", "Filiação 2 (mãe)"},
        {"SEXO_2", "SEXO 2", "Sexo da Filiação 2"},
    };
}

void regras_filiacao(PerfilCertidao& p) {
    p.COLUNA_LIVRO = "LIVRO";
    p.COLUNA_FOLHA = "FOLHAS";
    p.CAMPO_FOLHA = "FOLHAS";
    p.COLUNA_TERMO = "TERMO";
    p.SEXO_FILIACAO_1 = "MASCULINO";
    p.SEXO_FILIACAO_2 = "FEMININO";
    p.CAMPOS_DETERMINISTICOS = {{"SEXO_1", "MASCULINO"}, {"SEXO_2", "FEMININO"}};
    p.VALOR_SEM_EFEITO = "SEM EFEITO";
    p.CAMPOS_MANTIDOS_SEM_EFEITO = {"LIVRO", "SEXO 1", "SEXO 2"};
    p.MARCADOR_FOLHA_VERSO = true;
    p.MARCADOR_LIVRO_ALFANUMERICO = true;
}

PerfilCertidao nascimento() {
    PerfilCertidao p;
    p.PROGRAMA_CODIGO = "nascimento";
    p.NOME_TIPO = "Nascimento";
    p.MOSTRA_TITULO_PRODUTO = true;
    p.MOSTRA_DICA_0V = true;
    p.TIPO_CSV_N = "Nascimento";
    p.CAMPOS_EXTRACAO = campos_pessoa({"NOME", "NOME", "Nome do Registrado"}, "Sexo do Registrado");
    p.CAMPOS_EXTRACAO.push_back({"DATA_NASCIMENTO", "DATA DO NASCIMENTO", "Data do Nascimento"});
    regras_filiacao(p);
    p.CAMPO_NOME_OBRIGATORIO = "NOME";
    p.COLUNA_NOME_OBRIGATORIO = "NOME";
    p.ROTULO_SEM_NOME = "SEM NOME";
    p.VALOR_SEM_FILIACAO = "[N/A]";
    p.SYSTEM_INSTRUCTION_EXTRACAO = instrucao_extracao("certidões de nascimento");
    p.REGRAS_LIVRO = RegrasLivro::nascimento;
    p.VARIANTE_PROMPT = VariantePrompt::nascimento;
    completar(p);
    return p;
}

PerfilCertidao obito() {
    PerfilCertidao p;
    p.PROGRAMA_CODIGO = "obito";
    p.NOME_TIPO = "Obito";
    p.MOSTRA_TITULO_PRODUTO = false;
    p.MOSTRA_DICA_0V = false;
    p.TIPO_CSV_N = "Óbito";
    p.CAMPOS_EXTRACAO = campos_pessoa({"NOME_OBITUADO", "NOME DO OBITUADO", "Nome do Obituado"}, "Sexo do Obituado");
    p.CAMPOS_EXTRACAO.push_back({"DATA_OBITO", "DATA DO ÓBITO", "Data do Óbito"});
    p.CAMPOS_EXTRACAO.push_back({"COR_DA_PELE", "COR DA PELE", "Cor da Pele"});
    p.CAMPOS_EXTRACAO.push_back({"INDIGENTE", "INDIGENTE", "Indigente"});
    regras_filiacao(p);
    p.CAMPO_NOME_OBRIGATORIO = "NOME_OBITUADO";
    p.COLUNA_NOME_OBRIGATORIO = "NOME DO OBITUADO";
    p.ROTULO_SEM_NOME = "SEM NOME DO OBITUADO";
    p.VALOR_INDIGENTE = "SIM";
    p.CORES_PELE_VALIDAS = std::vector<std::string>{"BRANCA", "PARDA", "PRETA", "AMARELA", "INDÍGENA"};
    p.SYSTEM_INSTRUCTION_EXTRACAO = instrucao_extracao("certidões de óbito");
    p.REGRAS_LIVRO = RegrasLivro::obito;
    p.VARIANTE_PROMPT = VariantePrompt::obito;
    completar(p);
    return p;
}

}  // namespace

std::string PerfilCertidao::nome_csv(std::string_view ts) const {
    return fmt::format("certidoes_{}_{}.csv", PROGRAMA_CODIGO, ts);
}

std::string PerfilCertidao::rotulo_de(std::string_view campo_ia) const {
    for (const auto& c : CAMPOS_EXTRACAO)
        if (c.ia == campo_ia) return c.rotulo;
    return {};
}

std::string PerfilCertidao::coluna_de(std::string_view campo_ia) const {
    const auto it = MAPA_IA_CSV.find(std::string(campo_ia));
    return it == MAPA_IA_CSV.end() ? std::string() : it->second;
}

bool PerfilCertidao::e_deterministico(std::string_view campo_ia) const {
    return std::any_of(CAMPOS_DETERMINISTICOS.begin(), CAMPOS_DETERMINISTICOS.end(),
                       [&](const auto& par) { return par.first == campo_ia; });
}

std::vector<std::string> PerfilCertidao::campos_pedidos(const std::vector<std::string>& selecionados) const {
    std::vector<std::string> r;
    for (const auto& c : CAMPOS_EXTRACAO) {
        const bool escolhido = std::find(selecionados.begin(), selecionados.end(), c.ia) != selecionados.end();
        if (escolhido && !e_deterministico(c.ia)) r.push_back(c.ia);
    }
    return r;
}

bool e_codigo_conhecido(std::string_view codigo) {
    return codigo == "casamento" || codigo == "nascimento" || codigo == "obito";
}

const PerfilCertidao& perfil_por_codigo(std::string_view codigo) {
    // Each profile is built on its first request only.
    if (codigo == "casamento") {
        static const PerfilCertidao p = casamento();
        return p;
    }
    if (codigo == "nascimento") {
        static const PerfilCertidao p = nascimento();
        return p;
    }
    if (codigo == "obito") {
        static const PerfilCertidao p = obito();
        return p;
    }
    throw std::invalid_argument(fmt::format("Tipo de certidão desconhecido: {}", codigo));
}

}  // namespace certidoes::shell
