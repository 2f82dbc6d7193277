#pragma once

// The archive index file: a SQLite database with a full-text table (FTS5),
// a cache that can be rebuilt from the book folders at any time. Its format
// version is the database's user_version; a file that is missing, damaged or
// of another format is rebuilt into a new file that then replaces it, so a
// half-built index is never used. Every program that writes it holds the
// index's lock (a file beside it) for as long as it writes; searches only
// read, and SQLite's own locking (with a busy timeout) keeps them apart from
// a write in progress.

#include "base/relogio.h"
#include "busca/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace certidoes::busca {

namespace fs = std::filesystem;

// The format of the tables below; another value means the file is rebuilt.
inline constexpr int FORMATO_INDICE = 1;
// SQLite's application_id of our index ("CRTD"): another program's database is not ours.
inline constexpr std::int64_t ID_APLICACAO_INDICE = 0x43525444;
// How long a connection waits for another's lock on the database.
inline constexpr int ESPERA_BANCO_MS = 15000;

enum class EstadoIndice { pronto, ausente, danificado, antigo };

// The state of the index file, from its header; never fails.
EstadoIndice verificar_indice(const fs::path& caminho);

// For the clerk: the index will be rebuilt, and why.
std::string aviso_de_refazer(EstadoIndice estado);

// A search on an index that is not ready.
class ErroIndiceIndisponivel : public std::runtime_error {
  public:
    ErroIndiceIndisponivel(EstadoIndice estado, const std::string& mensagem)
        : std::runtime_error(mensagem), estado_(estado) {}
    EstadoIndice estado() const { return estado_; }

  private:
    EstadoIndice estado_;
};

// Another program kept the index's lock longer than the wait.
class ErroIndiceOcupado : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Creates the tables of an empty index of format FORMATO_INDICE. With
// `em_massa` (a new index being filled), the full-text table is left for
// concluir_carga to fill in one pass.
void criar_esquema(Banco& banco, bool em_massa = false);
// After a bulk load: fills and merges the full-text table from the records,
// and from then on keeps it in step with every record added or removed.
void concluir_carga(Banco& banco);

// The writers' lock: an exclusive advisory lock on "<index>.trava", waited
// for in steps through the sleep seam. `aviso` hears once that another
// program holds it. Fails with ErroIndiceOcupado after `espera`, and with
// std::runtime_error when the lock file cannot be opened.
class TravaIndice {
  public:
    TravaIndice(const fs::path& indice, base::Segundos espera, const std::function<void(const std::string&)>& aviso);
    ~TravaIndice();
    TravaIndice(const TravaIndice&) = delete;
    TravaIndice& operator=(const TravaIndice&) = delete;

  private:
    int fd_ = -1;
};

// The folder of the index, created with its missing parents (mode 0700).
// Fails with std::runtime_error.
void criar_pasta_do_indice(const fs::path& indice);

}  // namespace certidoes::busca
