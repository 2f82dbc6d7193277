// The records set apart in arquivos_N: markers, reasons file, where to look.

#include "auditoria_termos/separados.h"
#include "apoio/apoio.h"
#include "apoio_auditoria.h"
#include "base/texto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace certidoes::auditoria_termos {
namespace {

using namespace teste_auditoria;
using testing::IsEmpty;

TEST(ProximaFace, FrenteDaVersoEVersoDaAProximaFolha) {
    const std::pair<std::string, std::string> casos[] = {
        {"5", "5V"},
        {"5V", "6"},
        {"12v", "13"},
        {"07", "7V"},
        {" 3 ", "3V"},
        {"0V", "1"},
        {"", ""},
        {"V", ""},
        {"12A", ""},
        {"12 V", ""},
        {"?", ""},
        {"5VV", ""},
        {"99999999999999999999", ""},
        {"18446744073709551615V", ""},
    };
    for (const auto& [folha, proxima] : casos) {
        SCOPED_TRACE(folha);
        EXPECT_EQ(_proxima_face(folha), proxima);
    }
}

class Separados : public testing::Test {
  protected:
    fs::path arquivos_n() const { return pasta_ / "arquivos_N"; }
    void separar(const std::string& nome, const std::string& conteudo) const {
        teste::gravar(arquivos_n() / nome, conteudo);
    }

    teste::PastaTemporaria pasta_;
};

TEST_F(Separados, DescreveOsSeparadosEmOrdemDeNome) {
    const std::string longa =
        "Aos vinte dias do mês de março de mil novecentos e cinquenta, neste cartório, compareceram "
        "os noivos";
    separar("certidao_3_N.txt",
            "<<<MATRICULA 3>>>\r\n<<< folha  2V >>>\r\n<<<LIVRO 31>>> <<<MATRICULA 99>>>\r\n\r\n  " + longa +
                "  \r\nsegunda linha");
    separar("Certidao_323_N_2.txt", "<<<MATRICULA123>>>\n<<<FOLHA 12>>>\n  <<<INICIO_MARGEM>>>\nTexto da margem");
    separar("certidao_N.txt", "\xEF\xBB\xBFso texto \xff sem marcadores");
    separar("b.TXT", "<<<MATRICULA 000125>>>\n<<<FOLHA >>>\n");
    separar("certidoes_faltando_dados.csv", "Arquivo;TERMO\r\n");
    separar("notas.md", "<<<MATRICULA 7>>>");
    std::filesystem::create_directory(arquivos_n() / "pasta.txt");
    std::filesystem::create_symlink(arquivos_n() / "nao-existe", arquivos_n() / "quebrado.txt");

    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do noivo");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], (Separado{"b.TXT", "000125", "", "", "nome do noivo nao encontrado no texto transcrito", "", "",
                              "folha ? — o registro pode continuar na face seguinte: confira se essa foto esta no "
                              "lote; se estiver ilegivel, preencha manualmente."}));
    EXPECT_EQ(s[1],
              (Separado{"Certidao_323_N_2.txt", "", "12", "",
                        "numero do termo nao identificado com seguranca na margem (digitos lidos: 323)", "",
                        "Texto da margem", "folha 12 — localize pelo inicio do texto e confira o numero na margem."}));
    EXPECT_EQ(s[2],
              (Separado{"certidao_3_N.txt", "3", "2V", "31", "nome do noivo nao encontrado no texto transcrito", "",
                        "Aos vinte dias do mês de março de mil novecentos e cinquenta, neste cartório, compareceram",
                        "folha 2V — o registro pode continuar na face seguinte (3): confira se essa foto esta "
                        "no lote; se estiver ilegivel, preencha manualmente."}));
    EXPECT_EQ(s[3], (Separado{"certidao_N.txt", "", "", "", "numero do termo nao identificado com seguranca na margem",
                              "", "so texto \uFFFD sem marcadores",
                              "folha ? — localize pelo inicio do texto e confira o numero na margem."}));
    EXPECT_EQ(base::comprimento(s[2].inicio), 90u);
}

TEST_F(Separados, ArquivoIlegivelEntraComCamposVazios) {
    std::filesystem::create_directories(arquivos_n());
    // A regular file whose read fails: far larger than any record file (sparse, nothing written).
    teste::gravar(arquivos_n() / "ilegivel.txt", "<<<MATRICULA 5>>>\n");
    std::filesystem::resize_file(arquivos_n() / "ilegivel.txt", std::uintmax_t{1} << 30);
    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do noivo");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].arquivo, "ilegivel.txt");
    EXPECT_EQ(s[0].termo, "");
    EXPECT_EQ(s[0].inicio, "");
    EXPECT_EQ(s[0].motivo, "numero do termo nao identificado com seguranca na margem");
}

TEST_F(Separados, PastaAusenteOuQueEArquivoNaoTemSeparados) {
    EXPECT_THAT(_descrever_arquivos_n(arquivos_n(), "x"), IsEmpty());
    teste::gravar(arquivos_n(), "sou um arquivo");
    EXPECT_THAT(_descrever_arquivos_n(arquivos_n(), "x"), IsEmpty());
}

TEST_F(Separados, ArquivoDeMotivosPrevalece) {
    separar("certidao_N.txt", "<<<FOLHA 4>>>\ntexto");
    separar("certidao_323_N.txt", "<<<MATRICULA 323>>>\n<<<FOLHA 8V>>>\n<<<LIVRO 2>>>\ntexto");
    separar("certidao_9_N.txt", "<<<MATRICULA 9>>>\n<<<FOLHA 3>>>");
    escrever_csv(arquivos_n() / ARQ_MOTIVOS, {"Arquivo_N", "Termo", "Folha", "Livro", "Motivo", "Campos_faltando"},
                 {{" certidao_N.txt , certidao_323_N.txt,,", "77", "9", "", "ilegivel na margem", "NOME, SEXO"},
                  {"certidao_323_N.txt", " ", "", "5", "", ""}});
    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do registrado");
    ASSERT_EQ(s.size(), 3u);                        // the reasons file itself is no record
    EXPECT_EQ(s[0].arquivo, "certidao_323_N.txt");  // the later row wins: only the book changes
    EXPECT_EQ(s[0].termo, "323");
    EXPECT_EQ(s[0].folha, "8V");
    EXPECT_EQ(s[0].livro, "5");
    EXPECT_EQ(s[0].motivo, "nome do registrado nao encontrado no texto transcrito");
    EXPECT_EQ(s[1].arquivo, "certidao_9_N.txt");
    EXPECT_EQ(s[1].motivo, "nome do registrado nao encontrado no texto transcrito");
    EXPECT_EQ(s[2].arquivo, "certidao_N.txt");
    EXPECT_EQ(s[2].termo, "77");
    EXPECT_EQ(s[2].folha, "9");
    EXPECT_EQ(s[2].motivo, "ilegivel na margem");
    EXPECT_EQ(s[2].faltando, "NOME, SEXO");
    EXPECT_THAT(s[2].procurar, testing::StartsWith("folha 9 — o registro pode continuar na face seguinte (9V):"));
}

TEST_F(Separados, ArquivoDeMotivosIncompletoOuIlegivel) {
    separar("certidao_N.txt", "<<<FOLHA 4>>>\ntexto");
    // Missing columns: only the reason is taken; a missing Arquivo_N column maps nothing.
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo_N;Motivo\r\ncertidao_N.txt;rasurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo, "rasurado");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].folha, "4");
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo;Motivo\r\ncertidao_N.txt;rasurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo,
              "numero do termo nao identificado com seguranca na margem");
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo_N;Motivo\r\ncertidao_N.txt;ras\xffurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo,
              "numero do termo nao identificado com seguranca na margem");
}

}  // namespace
}  // namespace certidoes::auditoria_termos
