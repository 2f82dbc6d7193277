#pragma once

// One run per book at a time: an advisory lock (flock) on a file of the book
// folder, trava_livro.json, which names its holder (program, user, computer,
// process, since when). The kernel lets the lock go when the holder's process
// ends, however it ends, so a lock left by a killed run is taken over by the
// next one. On a network share whose locks reach only this computer (or none),
// the holder's name in the file still keeps another computer out: the holder
// renews the file's time every minute, and a name from another computer counts
// while that time is recent. This module alone reads and writes the file; it is
// opened without following a link, never replaced nor removed (another run may
// be waiting on that very file), only rewritten in place by its holder and
// emptied when the holder lets go. A folder without it is a free book.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace certidoes::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view ARQUIVO_TRAVA = "trava_livro.json";
// How often a holder renews the file's time, and for how long a holder on
// another computer counts without a renewal (clocks of an office may differ
// by a few minutes).
inline constexpr std::chrono::seconds RENOVACAO_TRAVA{60};
inline constexpr std::chrono::minutes VALIDADE_TRAVA{10};

// Who holds a book, as its lock file names it; empty texts for what it does
// not say (a holder that could not write its name).
struct Detentor {
    std::string programa;    // "certidoes-lote"
    std::string usuario;     // login name
    std::string computador;  // host name
    std::string maquina;     // the machine id, which tells two computers of the same name apart
    long pid = 0;
    std::string desde;  // local time of the holder, "2027-01-04T19:01:21-0300"
};

// Who holds the book in `pasta` now; nothing when it is free (no lock file,
// an empty one, a holder that is gone). Takes nothing and writes nothing, so
// a window may ask it as often as it likes. Never fails: a file it cannot
// read says the book is free (taking it then says why not).
std::optional<Detentor> quem_usa_livro(const fs::path& pasta);

// The refusal for a clerk: "Este livro está em uso por certidoes-lote (usuário
// ana, computador balcao-2, processo 4242) desde 04/01/2027 19:01; aguarde o
// fim ou feche o outro programa."
std::string texto_livro_em_uso(const Detentor& detentor);

class TravaLivro;

// What an attempt to take a book gives.
struct TomadaLivro {
    std::unique_ptr<TravaLivro> trava;  // the lock; null when refused
    std::string recusa;                 // when refused: the sentence for the clerk
    std::optional<Detentor> detentor;   // when refused because another run holds the book
    std::string aviso;                  // when taken: a log line (a holder gone, a share without locks), or empty
};

// Takes the book in `pasta` for `programa` (empty: this process's name). The
// book is refused when another run holds it (texto_livro_em_uso; this
// process's own other runs included), and when its lock file is a link, has
// other names or is not a regular file. A folder that does not exist gives an
// unprotected lock (the run then fails on the folder with its own message);
// one where the file cannot be made, an unprotected lock with a warning.
TomadaLivro tomar_livro(const fs::path& pasta, std::string_view programa = {});

// The lock of one book, held for as long as the object lives; then the file
// is emptied and the lock let go.
class TravaLivro {
  public:
    ~TravaLivro();
    TravaLivro(const TravaLivro&) = delete;
    TravaLivro& operator=(const TravaLivro&) = delete;

    const fs::path& pasta() const { return pasta_; }
    // Whether the book is really kept from other runs (false: a folder where
    // the lock file could not be made, which the run itself then reports).
    bool protegido() const { return fd_ >= 0; }

    // The folder's device and inode.
    using IdPasta = std::pair<std::uint64_t, std::uint64_t>;

  private:
    friend TomadaLivro tomar_livro(const fs::path& pasta, std::string_view programa);
    // `nomeado`: this process's name is in the file, to renew and to empty at the end.
    TravaLivro(fs::path pasta, int fd, IdPasta id, bool nomeado);
    void renovar();

    fs::path pasta_;
    int fd_ = -1;
    IdPasta id_;
    bool nomeado_ = false;
    std::mutex trava_;
    std::condition_variable aviso_;
    bool fim_ = false;
    std::thread renovador_;
};

}  // namespace certidoes::shell
