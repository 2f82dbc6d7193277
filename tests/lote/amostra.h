#pragma once

// The sample book of the end-to-end tests, generated once per test binary.

#include "apoio/apoio.h"
#include "apoio/processo.h"

#include <gtest/gtest.h>

#include <string>

namespace certidoes::teste {

// Generates the sample book into `pasta`/livro and answers the path of a copy
// of the batch runner with a program folder of its own, `pasta`/programa.
inline std::string preparar_amostra(const fs::path& pasta) {
    // Font rendering (fontconfig) keeps its caches to the end: not our leak.
    Processo gerador({GERADOR_DEMO, (pasta / "livro").string()}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(gerador.esperar(), 0) << gerador.erros();
    return programa_isolado(LOTE, (pasta / "programa").string());
}

// A suite whose tests share the sample book: `comum_`/livro, generated once
// for the suite, and `lote_`, the batch runner with its own program folder.
class ComAmostra : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        comum_ = new PastaTemporaria;
        lote_ = preparar_amostra(comum_->caminho());
    }
    static void TearDownTestSuite() {
        delete comum_;
        comum_ = nullptr;
    }

    static inline PastaTemporaria* comum_ = nullptr;
    static inline std::string lote_;
};

}  // namespace certidoes::teste
