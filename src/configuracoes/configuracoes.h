#pragma once

// What the settings dialog edits: its fields, where else each value is set
// (the office-wide file, the program folder's, the environment) and which one
// applies, and the key check against the configured Gemini service.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::configuracoes {

namespace fs = std::filesystem;

// One setting the dialog edits.
struct Campo {
    std::string_view chave;   // its name in the settings file and the environment
    std::string_view rotulo;  // the field's label
    bool secreto;             // masked in the field; its value is never shown anywhere else
    std::string_view padrao;  // what applies when nothing sets it (empty: nothing)
};

inline constexpr std::string_view CHAVE_API = "GEMINI_API_KEY";
inline constexpr std::string_view TRABALHADORES = "GEMINI_TRABALHADORES";

// The dialog's fields, in its order: the Gemini service's, then the announcements service's.
extern const std::array<Campo, 7> CAMPOS;
inline constexpr std::size_t CAMPOS_GEMINI = 4;  // the first four

// Where one setting is set besides its field.
struct Situacao {
    std::string valor;                                      // in the user's settings file; empty when absent
    std::optional<std::pair<fs::path, std::string>> outro;  // the other settings file whose value applies
    bool no_ambiente = false;                               // a non-empty environment variable of its name
};

// The settings as the dialog shows them.
struct Leitura {
    fs::path arquivo;                 // the user's settings file, where the dialog saves
    std::vector<Situacao> situacoes;  // one per CAMPOS entry
    std::string falha;                // the user's file could not be read (a sentence for the clerk), or empty
    std::string detalhe;              // its technical detail
};

// Reads every field's situation afresh. Never fails: an unreadable user file
// is said in `falha` and its values count as absent; an unreadable other file
// counts as absent.
Leitura ler();

// What applies to the field besides its own value, in plain words, one
// sentence per source (the environment, another settings file); empty when
// only the field counts. Never holds a secret's value.
std::string nota(const Campo& campo, const Situacao& s);

// What applies when the field is left empty ("vazio: vale ..."), for the
// field's placeholder; empty when nothing would. Never holds a secret's value.
std::string texto_se_vazio(const Campo& campo, const Situacao& s);

// What a settings file is, for the notes ("arquivo do cartório
// /etc/certidoes/.env").
std::string descrever_arquivo(const fs::path& arquivo);

// Why a value typed in the field cannot be saved (one sentence for the
// clerk); none when it can (an empty field always can).
std::optional<std::string> valor_recusado(const Campo& campo, std::string_view valor);

enum class Veredito { sem_chave, aceita, recusada, sem_conexao, erro_servico, modelo_inexistente };

struct ResultadoTeste {
    Veredito veredito;
    std::string mensagem;  // one sentence for the clerk
    std::string detalhe;   // address and the check's own failure text, never the key
};

// Runs the client's key check (ai::Cliente::_validar_chave) with `chave`
// (trimmed) against the configured service address, then asks the service
// for each stage's model (GET models/{model}): the one typed (trimmed) or,
// when the field is empty, the one the settings give. Blocks for as long as
// the checks take (the client's time-outs); never fails.
ResultadoTeste testar_chave(const std::string& chave, const std::string& modelo_t = "",
                            const std::string& modelo_e = "");

}  // namespace certidoes::configuracoes
