#pragma once

// Book-type profiles: everything that differs between marriage, birth and
// death books. Exactly three immutable instances exist.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::shell {

struct CampoExtracao {
    std::string ia;      // name the model answers under
    std::string coluna;  // CSV column it fills
    std::string rotulo;  // checkbox and run-log label
};

enum class RegrasLivro { nenhuma, nascimento, obito };
enum class VariantePrompt { casamento, nascimento, obito };

struct PerfilCertidao {
    // Identity and window texts.
    std::string PROGRAMA_CODIGO;
    std::string NOME_TIPO;
    bool MOSTRA_TITULO_PRODUTO = false;
    bool MOSTRA_DICA_0V = false;
    std::optional<std::string> TIPO_CSV_N;

    // Extraction fields and CSV layout.
    std::vector<CampoExtracao> CAMPOS_EXTRACAO;
    std::vector<std::string> CAMPOS_CSV;

    // Role columns.
    std::string COLUNA_LIVRO;
    std::string COLUNA_FOLHA;
    std::string CAMPO_FOLHA;
    std::string COLUNA_TERMO;
    std::string CAMPO_NOME_OBRIGATORIO;
    std::string COLUNA_NOME_OBRIGATORIO;
    std::string ROTULO_SEM_NOME;

    // Fixed values and rule constants (absent for marriage books).
    std::optional<std::string> SEXO_FILIACAO_1;
    std::optional<std::string> SEXO_FILIACAO_2;
    // AI field -> value the rules write into it; never asked of the model.
    std::vector<std::pair<std::string, std::string>> CAMPOS_DETERMINISTICOS;
    std::optional<std::string> VALOR_SEM_EFEITO;
    std::vector<std::string> CAMPOS_MANTIDOS_SEM_EFEITO;
    std::optional<std::string> VALOR_SEM_FILIACAO;
    std::optional<std::string> VALOR_INDIGENTE;
    std::optional<std::vector<std::string>> CORES_PELE_VALIDAS;

    std::string SYSTEM_INSTRUCTION_EXTRACAO;

    // Behaviour switches.
    bool CORRIGE_SEQUENCIA = false;
    bool COPIA_NOVO_NOME = false;
    RegrasLivro REGRAS_LIVRO = RegrasLivro::nenhuma;
    bool MARCADOR_FOLHA_VERSO = false;
    bool MARCADOR_LIVRO_ALFANUMERICO = false;
    VariantePrompt VARIANTE_PROMPT = VariantePrompt::casamento;

    // Per-type file names.
    std::string arquivo_config_campos;
    std::string arquivo_diretrizes;
    std::string arquivo_log_erros;

    // Derived views, computed once.
    std::map<std::string, std::string> MAPA_IA_CSV;
    std::vector<std::string> CAMPOS_CONTEUDO;

    // Stage-2 CSV name for a run's time stamp ("certidoes_<tipo>_{ts}.csv").
    std::string nome_csv(std::string_view ts) const;
    // Label of an AI field; empty for a field of another type.
    std::string rotulo_de(std::string_view campo_ia) const;
    // CSV column of an AI field; empty for a field of another type.
    std::string coluna_de(std::string_view campo_ia) const;
    bool e_deterministico(std::string_view campo_ia) const;
    // The selection without the deterministic fields, in CAMPOS_EXTRACAO order.
    std::vector<std::string> campos_pedidos(const std::vector<std::string>& selecionados) const;
};

// Type codes of the internal tools, in the order of APPS_INTERNOS.
inline const std::vector<std::string> APPS_INTERNOS = {"nascimento", "casamento", "obito"};

// Control columns that end every record row.
inline const std::vector<std::string> COLUNAS_CONTROLE = {"Confianca_IA", "Observacoes", "Campos_Preenchidos",
                                                          "Campos_Vazios", "Percentual_Leitura"};

// The profile of a type code; fails with std::invalid_argument for any other code.
const PerfilCertidao& perfil_por_codigo(std::string_view codigo);
bool e_codigo_conhecido(std::string_view codigo);

}  // namespace certidoes::shell
