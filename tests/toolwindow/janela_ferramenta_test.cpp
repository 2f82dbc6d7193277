// The tool window, offscreen: layout and texts per book type, fonts and
// colours, the settings button, the folder choice, the log pane and the
// progress callbacks, the review button, and what each ending shows.

#include "janela_ferramenta_teste.h"

#include "base/csv.h"
#include "revisao/janela_revisao.h"

#include <fmt/format.h>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>

// Fontconfig keeps its font caches to the end of the process: not our leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::toolwindow::teste_janela {
namespace {

TEST_F(Janela, TextosDeCadaTipo) {
    struct Caso {
        std::string tipo, nome;
        bool produto, dica;
    };
    const std::vector<Caso> casos = {
        {"casamento", "Casamento", true, true},
        {"nascimento", "Nascimento", true, true},
        {"obito", "Obito", false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const auto j = abrir(c.tipo);
        EXPECT_EQ(j->windowTitle().toStdString(), "CSV Certidao de " + c.nome + " v1.0");
        EXPECT_EQ(j->size(), QSize(760, 900));
        EXPECT_EQ(j->minimumSize(), QSize(700, 800));
        EXPECT_EQ(j->findChild<QLabel*>("titulo_produto") != nullptr, c.produto);
        if (c.produto) {
            EXPECT_EQ(texto(*j, "titulo_produto"), "ORBENTA");
            esperar_fonte(j->findChild<QLabel*>("titulo_produto"), 20, true);
        }
        EXPECT_EQ(j->findChild<QLabel*>("dica_0v") != nullptr, c.dica);
        if (c.dica) {
            EXPECT_EQ(texto(*j, "dica_0v"), "Inicio de livro: informe 0V — a 1a pagina corresponde a capa em branco.");
        }
        EXPECT_EQ(texto(*j, "cabecalho"), "CSV Certidao de " + c.nome);
        EXPECT_EQ(texto(*j, "subtitulo"), "Etapa 1: JPG/TIF -> TXT   |   Etapa 2: TXT -> CSV (" + c.nome + ")");
        EXPECT_EQ(texto(*j, "iniciar"), "Iniciar Transcricao + Extracao (" + c.nome + ")");

        const auto& campos = shell::perfil_por_codigo(c.tipo).CAMPOS_EXTRACAO;
        EXPECT_EQ(texto(*j, "contador"), fmt::format("{0} de {0} campos", campos.size()));
        EXPECT_EQ(j->_obter_campos_selecionados().size(), campos.size());
    }
}

TEST_F(Janela, ElementosTextosFontesECores) {
    const auto j = abrir();
    const std::vector<std::pair<const char*, const char*>> grupos = {
        {"etapa1", "  Etapa 1 - Transcricao  (JPG/TIF -> TXT)  "},
        {"nomenclatura", "  Nomenclatura Arquivistica  "},
        {"etapa2", "  Etapa 2 - Extracao  (TXT -> CSV)  "},
        {"campos", "  Campos para Extracao  "},
        {"livro_lote", "  Livro do Lote (opcional)  "},
        {"grupo_log", "  Log  "},
    };
    for (const auto& [nome, titulo] : grupos)
        EXPECT_EQ(texto(*j, nome), titulo);
    const std::vector<std::pair<const char*, const char*>> textos = {
        {"rotulo_pasta", "Pasta:"},
        {"procurar", "Procurar..."},
        {"rotulo_folha", "No da 1a folha:"},
        {"rotulo_lado", "Lado numerado:"},
        {"direita", "Direita"},
        {"esquerda", "Esquerda"},
        {"selecionar_todos", "Selecionar Todos"},
        {"limpar_selecao", "Limpar Selecao"},
        {"explicacao_livro",
         "Se souber o numero do Livro, informe aqui — sobrepoe o marcador e a IA em todas as linhas do CSV."},
        {"rotulo_livro", "No do Livro:"},
        {"parar", "Parar"},
        {"status", "Aguardando..."},
        {"arquivo", ""},
        {"pasta", ""},
        {"folha", ""},
        {"livro", ""},
    };
    for (const auto& [nome, t] : textos)
        EXPECT_EQ(texto(*j, nome), t) << nome;

    const std::vector<std::tuple<const char*, int, bool>> fontes = {
        {"cabecalho", 15, true},  {"subtitulo", 9, false},        {"rotulo_pasta", 9, false},   {"pasta", 9, false},
        {"etapa1", 9, true},      {"nomenclatura", 8, false},     {"dica_0v", 8, false},        {"etapa2", 9, true},
        {"campos", 8, false},     {"selecionar_todos", 8, false}, {"limpar_selecao", 8, false}, {"contador", 8, false},
        {"livro_lote", 8, false}, {"explicacao_livro", 8, false}, {"rotulo_livro", 9, false},   {"livro", 10, false},
        {"iniciar", 11, true},    {"parar", 11, false},           {"status", 10, false},        {"arquivo", 9, false},
        {"grupo_log", 9, false},
    };
    for (const auto& [nome, pontos, negrito] : fontes)
        esperar_fonte(j->findChild<QWidget*>(nome), pontos, negrito);

    for (const char* cinza : {"subtitulo", "dica_0v", "explicacao_livro", "arquivo"})
        EXPECT_EQ(filho<QLabel>(*j, cinza)->palette().color(QPalette::WindowText), QColor("#555")) << cinza;
    EXPECT_EQ(filho<QLabel>(*j, "contador")->palette().color(QPalette::WindowText), QColor("#1a73e8"));
    EXPECT_EQ(filho<QPushButton>(*j, "parar")->palette().color(QPalette::Active, QPalette::ButtonText), QColor("red"));
    for (const char* nome : {"status", "arquivo"})
        EXPECT_EQ(filho<QLabel>(*j, nome)->textFormat(), Qt::PlainText) << nome;
}

// The fields and buttons sized in characters, the initial states, the log
// pane's look, and the rows that sit in the middle of their frame.
TEST_F(Janela, TamanhosEEstadoInicial) {
    const auto j = abrir();
    // Character widths: the first sheet and book fields are sized in "0"s of their font.
    const auto largura = [&](const char* nome, int n) {
        auto* c = filho<QLineEdit>(*j, nome);
        EXPECT_GE(c->minimumWidth(), c->fontMetrics().horizontalAdvance(QString(n, '0'))) << nome;
    };
    largura("pasta", 52);
    largura("folha", 8);
    largura("livro", 10);
    auto* iniciar = filho<QPushButton>(*j, "iniciar");
    EXPECT_GE(iniciar->minimumWidth(), iniciar->fontMetrics().horizontalAdvance(QString(32, '0')));
    EXPECT_GE(iniciar->minimumWidth(), iniciar->fontMetrics().horizontalAdvance(iniciar->text()));

    EXPECT_TRUE(filho<QRadioButton>(*j, "direita")->isChecked());
    EXPECT_FALSE(filho<QRadioButton>(*j, "esquerda")->isChecked());
    auto* barra = filho<QProgressBar>(*j, "barra");
    EXPECT_EQ(barra->minimum(), 0);
    EXPECT_EQ(barra->maximum(), 100);
    EXPECT_EQ(barra->value(), 0);
    EXPECT_EQ(barra->maximumWidth(), 700);
    esperar_estado_ocioso(*j);

    auto* log = filho<QPlainTextEdit>(*j, "log");
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(log->font().families(), (QStringList{"Consolas", "Liberation Mono", "DejaVu Sans Mono"}));
    EXPECT_EQ(log->font().pointSize(), 8);
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor("#0f0"));
    EXPECT_EQ(log->palette().color(QPalette::Base), QColor("#111"));

    // Rows of a label and a fixed-width field sit in the middle of their frame,
    // as do the buttons and the explanation above the book row.
    j->show();
    QApplication::processEvents();
    const std::vector<std::tuple<const char*, const char*, const QWidget*>> linhas = {
        {"rotulo_folha", "esquerda", filho<QGroupBox>(*j, "nomenclatura")},
        {"rotulo_livro", "livro", filho<QGroupBox>(*j, "livro_lote")},
        {"iniciar", "parar", j.get()},
    };
    for (const auto& [primeiro, ultimo, moldura] : linhas) {
        const int esquerda = filho<QWidget>(*j, primeiro)->mapTo(moldura, QPoint(0, 0)).x();
        auto* fim = filho<QWidget>(*j, ultimo);
        const int direita = moldura->width() - fim->mapTo(moldura, QPoint(fim->width(), 0)).x();
        EXPECT_NEAR(esquerda, direita, 2) << primeiro;
    }
    EXPECT_TRUE(filho<QLabel>(*j, "explicacao_livro")->alignment() & Qt::AlignHCenter);
}

TEST_F(Janela, ConfiguracoesAbreODialogo) {
    const auto j = abrir();
    auto* b = filho<QPushButton>(*j, "configuracoes");
    EXPECT_EQ(b->text(), "Configurações…");
    b->click();
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Configurações");
    EXPECT_TRUE(linhas_log(*j).empty()) << "not saved: nothing to say";
}

TEST_F(Janela, EscolhaDaPasta) {
    const auto j = abrir();
    auto* pasta = filho<QLineEdit>(*j, "pasta");
    QTest::keyClicks(pasta, "/fotos/digitada");
    EXPECT_EQ(pasta->text(), "/fotos/digitada");
    gravador_.pasta_escolhida = "/fotos/livro 31";
    filho<QPushButton>(*j, "procurar")->click();
    EXPECT_EQ(pasta->text(), "/fotos/livro 31");
    gravador_.pasta_escolhida.reset();  // cancelled
    filho<QPushButton>(*j, "procurar")->click();
    EXPECT_EQ(pasta->text(), "/fotos/livro 31");
    EXPECT_EQ(gravador_.titulos_escolha, (std::vector<std::string>(2, "Selecione a pasta das imagens JPG/TIF")));
}

// The folder chooser opens at the folder in the field, else at the last book
// folder used, remembered across windows in the settings folder.
TEST_F(Janela, EscolhaDaPastaAbreNaUltimaUsada) {
    {
        const auto j = abrir();
        filho<QPushButton>(*j, "procurar")->click();
        EXPECT_EQ(gravador_.iniciais_escolha.back(), "");  // nothing remembered yet
        gravador_.pasta_escolhida = livro_.caminho().string();
        filho<QPushButton>(*j, "procurar")->click();
    }
    EXPECT_THAT(teste::ler(programa_.caminho() / "estado_certidoes.json"), HasSubstr(livro_.caminho().string()));
    gravador_.pasta_escolhida.reset();
    const auto outra = abrir("obito");
    filho<QPushButton>(*outra, "procurar")->click();
    EXPECT_EQ(gravador_.iniciais_escolha.back(), livro_.caminho().string());
    filho<QLineEdit>(*outra, "pasta")->setText("/fotos/digitada");
    filho<QPushButton>(*outra, "procurar")->click();
    EXPECT_EQ(gravador_.iniciais_escolha.back(), "/fotos/digitada");
}

TEST_F(Janela, LogEProgresso) {
    const auto j = abrir();
    j->_log("primeira");
    j->_log("<b>texto do modelo</b>");
    EXPECT_THAT(linhas_log(*j), ElementsAre("primeira", "<b>texto do modelo</b>"));

    std::string longa;
    for (int i = 0; i < 130; ++i)
        longa += "ç";
    std::string cortada;
    for (int i = 0; i < 120; ++i)
        cortada += "ç";
    j->_cb_trans(80, longa);
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 80);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 1 — Transcricao]  80%");
    EXPECT_EQ(texto(*j, "arquivo"), cortada);
    EXPECT_EQ(linhas_log(*j).back(), "[T1] " + longa);

    j->_cb_trans(250, "");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 1 — Transcricao]  100%");
    EXPECT_EQ(texto(*j, "arquivo"), cortada);
    EXPECT_EQ(linhas_log(*j).size(), 3u);

    j->_cb_extr(-5, 3, 1, "certidao_3225.txt");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 0);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 2 — Extracao]  OK:3  Erro:1");
    EXPECT_EQ(texto(*j, "arquivo"), "certidao_3225.txt");
    EXPECT_EQ(linhas_log(*j).size(), 3u);  // nothing logged

    // The pane follows the end.
    j->show();
    for (int i = 0; i < 200; ++i)
        j->_log(fmt::format("linha {}", i));
    QApplication::processEvents();
    const QScrollBar* rolagem = filho<QPlainTextEdit>(*j, "log")->verticalScrollBar();
    EXPECT_GT(rolagem->maximum(), 0);
    EXPECT_EQ(rolagem->value(), rolagem->maximum());
}

// What each ending does to the bar, the status line and the file line, with
// the dialog it shows.
TEST_F(Janela, BarraEStatusDeCadaFinal) {
    struct Caso {
        execucao::Final::Tipo tipo;
        int barra;
        std::string status, arquivo, titulo;
        TipoDialogo dialogo;
    };
    const std::vector<Caso> casos = {
        {execucao::Final::Tipo::normal, 100, "Concluido  OK:0  Erro:0", "", "Processamento Concluido",
         TipoDialogo::informacao},
        {execucao::Final::Tipo::parado, 40, "Interrompido  OK:0  Erro:0", "", "Interrompido", TipoDialogo::aviso},
        {execucao::Final::Tipo::falha, 40, "Erro durante o processamento.", "1.jpg [direita]", "Erro",
         TipoDialogo::erro},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.titulo);
        gravador_.dialogos.clear();
        const auto j = abrir();
        j->_cb_trans(40, "1.jpg [direita]");
        j->_set_botoes(true);
        execucao::Final fim;
        fim.tipo = c.tipo;
        fim.mensagem = "Etapa 1 falhou:\nsem acesso";
        if (c.tipo == execucao::Final::Tipo::normal) j->_fim_ok(fim);
        if (c.tipo == execucao::Final::Tipo::parado) j->_fim_parado(fim);
        if (c.tipo == execucao::Final::Tipo::falha) j->_fim_com_erro(fim.mensagem);
        EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), c.barra);
        EXPECT_EQ(texto(*j, "status"), c.status);
        EXPECT_EQ(texto(*j, "arquivo"), c.arquivo);
        ASSERT_EQ(gravador_.dialogos.size(), 1u);
        EXPECT_EQ(gravador_.dialogos[0].titulo, c.titulo);
        EXPECT_EQ(gravador_.dialogos[0].tipo, c.dialogo);
        if (c.tipo == execucao::Final::Tipo::falha) {
            EXPECT_EQ(gravador_.dialogos[0].texto, fim.mensagem);
        }
        esperar_estado_ocioso(*j);
    }
}

TEST_F(Janela, RevisarSoComCsvDaEtapa2NaPasta) {
    const auto j = abrir();
    auto* revisar = filho<QPushButton>(*j, "revisar");
    auto* pasta = filho<QLineEdit>(*j, "pasta");
    EXPECT_FALSE(revisar->isEnabled());
    pasta->setText(QString::fromStdString(livro_.caminho().string()));
    EXPECT_FALSE(revisar->isEnabled());  // photos, but no stage-2 CSV yet
    base::gravar_csv(livro_ / "certidoes_casamento_20250307_140509.csv", {"Arquivo", "Termo"}, {});
    pasta->setText(QString::fromStdString((livro_ / "").string()));
    EXPECT_TRUE(revisar->isEnabled());
    base::gravar_csv(livro_ / "certidoes_obito_20250307_140509.csv", {"Arquivo", "TERMO"}, {});
    std::filesystem::remove(livro_ / "certidoes_casamento_20250307_140509.csv");
    pasta->setText(QString::fromStdString(livro_.caminho().string()));
    EXPECT_FALSE(revisar->isEnabled());  // another type's CSV is not this tool's
}

TEST_F(Janela, FimNormalComAuditoria) {
    const auto csv = livro_ / "certidoes_casamento_20250307_140509.csv";
    base::gravar_csv(
        csv, {"Arquivo", "Termo"},
        {{{"Arquivo", "certidao_1.txt"}, {"Termo", "1"}}, {{"Arquivo", "certidao_3.txt"}, {"Termo", "3"}}});
    const auto j = abrir();
    j->show();
    execucao::Final f;
    f.ok = 3;
    f.erro = 12;
    f.csv_path = csv.string();
    f.log_path = (livro_ / "extracao_log.txt").string();
    f.pasta = livro_.caminho().string();
    for (int i = 1; i <= 12; ++i)
        f.erros.push_back(fmt::format("certidao_{}.txt: falha", i));
    // The audit and the spreadsheet, as the run control makes them when a run ends.
    f.conferencia = execucao::conferir_csv(shell::perfil_por_codigo("casamento"), f.csv_path, f.erros, {}, {});
    // Both buttons: the dialog stays open after the first. The file button opens the spreadsheet and says so.
    gravador_.clicar_pasta = gravador_.clicar_arquivo = true;
    j->_fim_ok(f);
    const std::string planilha = (livro_ / "certidoes_casamento_20250307_140509.xlsx").string();
    EXPECT_THAT(gravador_.abertos, ElementsAre(livro_.caminho().string(), planilha));
    EXPECT_TRUE(gravador_.dialogos.at(0).botao_pasta);
    EXPECT_TRUE(gravador_.dialogos.at(0).botao_csv);
    EXPECT_EQ(gravador_.dialogos.at(0).rotulo_arquivo, "Abrir planilha");

    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    const auto& d = gravador_.dialogos[0];
    EXPECT_EQ(d.tipo, TipoDialogo::informacao);
    EXPECT_EQ(d.titulo, "Processamento Concluido");
    EXPECT_THAT(d.texto, StartsWith("OK (CSV)  : 3\nErros     : 12\n\nCSV : " + csv.string() + "\nLOG : " + f.log_path +
                                    "\n\nArquivos com erro:\n  certidao_1.txt: falha\n"));
    EXPECT_THAT(d.texto, testing::EndsWith("\n  certidao_10.txt: falha\n  ... e mais 2 (ver log)"));
    EXPECT_FALSE(d.auditoria_aberta);  // the audit comes after the dialog is closed
    auto* auditoria = j->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA);
    ASSERT_NE(auditoria, nullptr);
    EXPECT_TRUE(auditoria->isVisible());
    EXPECT_THAT(linhas_log(*j),
                ElementsAre("PLANILHA — " + (livro_ / "certidoes_casamento_20250307_140509.xlsx").string(),
                            "AUDITORIA — 0 termo(s) justificado(s) por arquivos_N, 1 ausente(s) sem justificativa.",
                            "AUDITORIA — TERMO 2 ausente na sequencia, sem arquivo correspondente em arquivos_N."));
    EXPECT_EQ(texto(*j, "status"), "Concluido  OK:3  Erro:12");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    esperar_estado_ocioso(*j);

    // The report's "Revisar..." opens the review of that folder beside the tool.
    QTest::mouseClick(filho<QPushButton>(*auditoria, "revisar"), Qt::LeftButton);
    auto* revisao = j->findChild<revisao::JanelaRevisao*>(revisao::NOME_OBJETO_JANELA_REVISAO);
    ASSERT_NE(revisao, nullptr);
    EXPECT_TRUE(revisao->isVisible());
    EXPECT_EQ(revisao->livro().csv, csv);
    revisao->close();

    // No CSV: nothing after "CSV : ", the stage's message in the error block, no audit.
    auditoria->close();
    execucao::Final sem_csv;
    sem_csv.erros = {"Nenhum TXT encontrado em arquivos."};
    j->_fim_ok(sem_csv);
    EXPECT_EQ(
        gravador_.dialogos.back().texto,
        "OK (CSV)  : 0\nErros     : 0\n\nCSV : \nLOG : \n\nArquivos com erro:\n  Nenhum TXT encontrado em arquivos.");
    EXPECT_EQ(linhas_log(*j).size(), 3u);

    // A CSV that vanished: the audit's failure goes to the pane.
    sem_csv.csv_path = (livro_ / "sumiu.csv").string();
    sem_csv.conferencia = execucao::conferir_csv(shell::perfil_por_codigo("casamento"), sem_csv.csv_path, {}, {}, {});
    j->_fim_ok(sem_csv);
    EXPECT_THAT(linhas_log(*j).back(), StartsWith("AUDITORIA — nao executada: "));
}

}  // namespace
}  // namespace certidoes::toolwindow::teste_janela
