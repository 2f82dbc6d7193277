#include "revisao/livro_revisao.h"

#include "apoio/apoio.h"
#include "base/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace certidoes::revisao {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const shell::PerfilCertidao& casamento() {
    return shell::perfil_por_codigo("casamento");
}

// A marriage book numbered 101 to 108: 102 has two files and lacks its wedding
// date, 103 is set apart without the groom's name, 104's date is far from its
// neighbours', 106 has no record at all, 107 is an error row, and one record
// set apart has no number.
class Livro : public testing::Test {
  protected:
    void SetUp() override {
        const auto certidao = [&](const std::string& pasta, const std::string& nome, const std::string& cabecalho) {
            teste::gravar(pasta_ / pasta / nome, cabecalho + "\nAos dez dias do mês de maio");
        };
        for (const char* n : {"101", "102", "104", "105", "107", "108"})
            certidao("arquivos", std::string("certidao_") + n + ".txt",
                     std::string("<<<MATRICULA ") + n + ">>>\n<<<FOLHA " + (n[2] == '2' ? "1V" : "2") + ">>>");
        certidao("arquivos", "certidao_102_2.txt", "<<<MATRICULA 102>>>");
        certidao("arquivos_N", "certidao_103_N.txt", "<<<MATRICULA 103>>>\n<<<FOLHA 1V>>>\n<<<LIVRO 31>>>");
        certidao("arquivos_N", "certidao_N.txt", "<<<FOLHA 3>>>");
        const std::vector<std::string> colunas = {"Arquivo", "Data_Registro", "Termo", "Nome_Noivo_Solteiro",
                                                  "Data_Casamento"};
        const auto linha = [](std::string a, std::string t, std::string casamento) {
            return base::LinhaCsv{{"Arquivo", a},
                                  {"Data_Registro", "10/05/1950"},
                                  {"Termo", t},
                                  {"Nome_Noivo_Solteiro", "Noivo " + t},
                                  {"Data_Casamento", casamento}};
        };
        base::gravar_csv(csv_antigo(), colunas, {linha("certidao_101.txt", "101", "")});
        fs::last_write_time(csv_antigo(), fs::file_time_type::clock::now() - std::chrono::hours(2));
        base::gravar_csv(
            csv(), colunas,
            {linha("certidao_101.txt", "101", "10/05/1950"), linha("certidao_102.txt (+1 parte(s))", "102", ""),
             linha("certidao_104.txt", "104", "10/05/1890"), linha("certidao_105.txt", "105", "10/05/1950"),
             base::LinhaCsv{{"Arquivo", "certidao_107.txt"}}, linha("certidao_108.txt", "108", "10/05/1950")});
        base::gravar_csv(
            pasta_ / "arquivos_N" / "certidoes_faltando_dados.csv",
            {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Campos_Faltando", "Observacoes"},
            {{{"Arquivo", "certidao_103_N.txt"}, {"Termo", "103"}, {"Campos_Faltando", "Nome_Noivo_Solteiro"}}});
        // Everything older than the CSVs: nothing changed since.
        for (const char* pasta : {"arquivos", "arquivos_N"})
            for (const auto& n : teste::nomes_em(pasta_ / pasta))
                if (n.ends_with(".txt"))
                    fs::last_write_time(pasta_ / pasta / n, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    fs::path csv() const { return pasta_ / "certidoes_casamento_20250102_090000.csv"; }
    fs::path csv_antigo() const { return pasta_ / "certidoes_casamento_20250103_090000.csv"; }
    static std::vector<std::string> chaves(const LivroRevisao& l, const std::vector<std::size_t>& indices) {
        std::vector<std::string> r;
        for (std::size_t i : indices)
            r.push_back(l.itens[i].chave);
        return r;
    }
    static std::vector<TipoConstatacao> tipos(const ItemRevisao& i) {
        std::vector<TipoConstatacao> r;
        for (const auto& c : i.constatacoes)
            r.push_back(c.tipo);
        return r;
    }

    teste::PastaTemporaria pasta_;
};

TEST_F(Livro, PendenciasETodasAsCertidoesNaOrdemDosNumeros) {
    EXPECT_EQ(csv_mais_recente(casamento(), pasta_.caminho()), csv());  // by time, not by name
    const LivroRevisao l = carregar_livro(casamento(), pasta_.caminho());
    EXPECT_EQ(l.csv, csv());
    EXPECT_EQ(l.aviso, "");
    std::vector<std::size_t> todas(l.itens.size());
    for (std::size_t i = 0; i < todas.size(); ++i)
        todas[i] = i;
    EXPECT_THAT(chaves(l, todas), ElementsAre("certidao_101.txt", "certidao_102.txt", "certidao_102_2.txt",
                                              "certidao_103_N.txt", "certidao_104.txt", "certidao_105.txt", "TERMO 106",
                                              "certidao_107.txt", "certidao_108.txt", "certidao_N.txt"));
    EXPECT_THAT(chaves(l, l.pendencias), ElementsAre("certidao_102.txt", "certidao_103_N.txt", "certidao_104.txt",
                                                     "TERMO 106", "certidao_107.txt", "certidao_N.txt"));

    const ItemRevisao& i102 = *l.item("certidao_102.txt");
    EXPECT_EQ(i102.folha, "1V");
    EXPECT_THAT(tipos(i102), ElementsAre(TipoConstatacao::campo_ausente));
    EXPECT_EQ(i102.constatacoes[0].texto, "Campo vazio no CSV: Data do Casamento.");
    // A part of a record has its record's row.
    ASSERT_NE(l.linha_de(*l.item("certidao_102_2.txt")), nullptr);
    EXPECT_EQ(l.linha_de(*l.item("certidao_102_2.txt"))->at("Termo"), "102");
    EXPECT_FALSE(l.item("certidao_102_2.txt")->pendente());

    const ItemRevisao& i103 = *l.item("certidao_103_N.txt");
    EXPECT_TRUE(i103.em_arquivos_n);
    EXPECT_EQ(i103.termo, "103");
    EXPECT_EQ(i103.livro, "31");
    EXPECT_THAT(tipos(i103), ElementsAre(TipoConstatacao::separada));
    EXPECT_THAT(i103.constatacoes[0].texto, HasSubstr("nome do noivo não encontrado"));
    ASSERT_NE(l.linha_de(i103), nullptr);
    EXPECT_EQ(l.linha_de(i103)->at("Campos_Faltando"), "Nome_Noivo_Solteiro");
    EXPECT_EQ(l.colunas_de(i103).back(), "Observacoes");

    EXPECT_THAT(tipos(*l.item("certidao_104.txt")), ElementsAre(TipoConstatacao::data_discrepante));
    EXPECT_THAT(l.item("certidao_104.txt")->constatacoes[0].texto, HasSubstr("10/05/1890"));

    const ItemRevisao& i106 = *l.item("TERMO 106");
    EXPECT_EQ(i106.arquivo, "");
    EXPECT_EQ(i106.numero_ausente, "106");
    EXPECT_EQ(i106.anterior, "certidao_105.txt");
    EXPECT_EQ(i106.seguinte, "certidao_107.txt");
    EXPECT_EQ(l.linha_de(i106), nullptr);

    // The error row lost its record number: the audit counts it as an
    // extraction error of its file, not as a missing number.
    const ItemRevisao& i107 = *l.item("certidao_107.txt");
    EXPECT_THAT(tipos(i107), ElementsAre(TipoConstatacao::erro_extracao));
    EXPECT_EQ(i107.numero_ausente, "");

    EXPECT_THAT(tipos(*l.item("certidao_N.txt")), ElementsAre(TipoConstatacao::separada));
    EXPECT_THAT(l.item("certidao_N.txt")->constatacoes[0].texto, HasSubstr("identificado com segurança"));
}

TEST_F(Livro, EstadoDoItemPelaMarcaOuPelaData) {
    const LivroRevisao l = carregar_livro(casamento(), pasta_.caminho());
    ArquivoRevisao r(pasta_.caminho());
    const ItemRevisao& i101 = *l.item("certidao_101.txt");
    EXPECT_EQ(estado_do_item(i101, l, r), Estado::pendente);
    marcar_conferida(r, i101);
    EXPECT_EQ(estado_do_item(i101, l, r), Estado::conferida);
    // Changed after it was checked, outside the window: alterada.
    teste::gravar(i101.caminho, "<<<MATRICULA 101>>>\ncorrigido no editor de texto");
    EXPECT_EQ(estado_do_item(i101, l, r), Estado::alterada);
    // A record changed after the CSV, with no mark: alterada too.
    const ItemRevisao& i105 = *l.item("certidao_105.txt");
    teste::gravar(i105.caminho, "<<<MATRICULA 105>>>\nmudou");
    EXPECT_EQ(estado_do_item(i105, l, r), Estado::alterada);
    EXPECT_EQ(estado_do_item(*l.item("TERMO 106"), l, r), Estado::pendente);
    r.marcar("TERMO 106", Estado::conferida);
    EXPECT_EQ(estado_do_item(*l.item("TERMO 106"), l, r), Estado::conferida);
}

TEST_F(Livro, SemCsvOuComCsvIlegivel) {
    fs::remove(csv());
    fs::remove(csv_antigo());
    LivroRevisao l = carregar_livro(casamento(), pasta_.caminho());
    EXPECT_THAT(l.aviso, HasSubstr("Ainda não há CSV da Etapa 2"));
    EXPECT_THAT(chaves(l, l.pendencias), ElementsAre("certidao_103_N.txt", "certidao_N.txt"));
    teste::gravar(csv(), "Arquivo;Termo\r\n\"certidao_101.txt;101\r\n");  // a quote that never closes
    l = carregar_livro(casamento(), pasta_.caminho());
    EXPECT_THAT(l.aviso, HasSubstr("Não foi possível ler o CSV"));
    EXPECT_EQ(l.itens.size(), 9u);
}

}  // namespace
}  // namespace certidoes::revisao
