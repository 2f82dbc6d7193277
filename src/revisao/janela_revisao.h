#pragma once

// The review window of a book folder: on the left the pending items (the
// audit's findings and the records set apart) and every record; in the centre
// the page(s) the selected record was transcribed from; on the right its text,
// editable, and its CSV row. The clerk corrects, saves, marks "conferida" and
// has only the changed records extracted again. GUI library; the work is done
// by the revisao core.

#include "execucao/controle.h"
#include "extraction/etapa2.h"
#include "revisao/arquivo_revisao.h"
#include "revisao/edicao.h"
#include "revisao/livro_revisao.h"
#include "revisao/paginas_certidao.h"
#include "revisao/reextracao.h"
#include "shell/perfis.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QCloseEvent;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace certidoes::revisao {

class CarregadorPaginas;
class EditorCertidao;
class VisorPaginas;

inline constexpr char NOME_OBJETO_JANELA_REVISAO[] = "janela_revisao";

class JanelaRevisao final : public QWidget {
    Q_OBJECT

  public:
    // Opens the review of the book folder `pasta` of the type: reads its
    // record files, its newest CSV and the audit of it, and selects the first
    // pending item.
    JanelaRevisao(const shell::PerfilCertidao& perfil, const std::string& pasta, QWidget* pai = nullptr);
    // A re-extraction still running is asked to stop and waited for.
    ~JanelaRevisao() override;

    // Asks the record number for "Salvar como certidão nº…" (the default asks
    // in a dialog); nothing when the clerk cancels. Tests replace it.
    using PerguntaNumero = std::function<std::optional<std::string>(const std::string& sugestao)>;
    void definir_pergunta_numero(PerguntaNumero pergunta);
    // Stage-2 services of the re-extraction (tests); empty members mean the Gemini client.
    void definir_servicos_etapa2(extraction::ServicosEtapa2 servicos);

    // Selects an item by its key (record file name, or "TERMO n"); false when
    // there is none or the clerk kept the current one (unsaved edits).
    bool selecionar(const std::string& chave);
    std::string selecionado() const;
    // Moves to the next (or previous) item of the list as shown.
    void proximo(int passo = 1);
    // Salvar: writes the text over the record file; false when it did not.
    bool salvar();
    // Salvar como certidão nº…: for a record in arquivos_N.
    bool salvar_como_numero();
    // Marks the selected item conferida (saving first when edited) and moves
    // to the next pending one.
    void marcar_conferida_e_seguir();
    // Reextrair alteradas, in the background.
    void reextrair_alteradas();
    bool reextraindo() const { return reextraindo_; }
    // Reads the book again (after a run outside the window).
    void recarregar();

    const LivroRevisao& livro() const { return livro_; }
    // "{n} de {total} conferidas" and the pending count, as shown.
    std::size_t pendencias_abertas() const;
    std::size_t conferidas() const;
    Estado estado(const std::string& chave) const;

  Q_SIGNALS:
    // Every page image of the selected item is on screen (or its placeholder).
    void paginas_exibidas(const QString& chave);
    // A re-extraction ended and the list was refreshed.
    void reextracao_concluida();
    void fechada();

  protected:
    void closeEvent(QCloseEvent* evento) override;

  private:
    struct Ponte;
    struct Selecao;

    void montar();
    QWidget* montar_lista();
    QWidget* montar_centro();
    QWidget* montar_direita();
    void preencher_lista();
    void atualizar_contadores();
    void atualizar_linha_da_lista(const std::string& chave);
    void filtrar(const QString& filtro);
    void mostrar_item(const ItemRevisao& item);
    void mostrar_paginas(const ItemRevisao& item);
    void pedir_imagens();
    void adiantar_proximo();
    void mostrar_linha_csv(const ItemRevisao& item);
    void mostrar_constatacoes(const ItemRevisao& item);
    void abrir_texto(const ItemRevisao& item);
    void arquivo_mudou(const QString& caminho);
    bool resolver_edicao_pendente();
    void recarregar_texto();
    void salvar_revisao();
    void atualizar_botoes();
    void mensagem(const QString& texto);
    void progresso(int pct, const std::string& arquivo);
    void fim_reextracao(const execucao::Final& fim);
    std::vector<std::string> chaves_na_ordem() const;

    const shell::PerfilCertidao& perfil_;
    const std::string pasta_;
    LivroRevisao livro_;
    ArquivoRevisao revisao_;
    std::unique_ptr<LocalizadorDePaginas> localizador_;
    std::unique_ptr<CarregadorPaginas> carregador_;
    std::shared_ptr<Ponte> ponte_;
    std::unique_ptr<Selecao> selecao_;
    std::map<std::string, QTreeWidgetItem*> linhas_lista_;  // key -> its row in "Todas" or Pendências
    std::multimap<std::string, QTreeWidgetItem*> linhas_pendencias_;
    std::map<std::string, std::string> erros_ultima_extracao_;  // record file -> the last failure's message
    PerguntaNumero pergunta_numero_;
    extraction::ServicosEtapa2 servicos2_;
    std::thread fio_;
    std::shared_ptr<std::atomic<bool>> parar_;
    std::shared_ptr<Reextracao> reextracao_;
    bool reextraindo_ = false;
    bool fechar_ao_terminar_ = false;
    bool trocando_ = false;  // the selection is being changed by the window itself

    QLabel* titulo_ = nullptr;
    QLabel* contadores_ = nullptr;
    QLineEdit* filtro_ = nullptr;
    QTreeWidget* lista_ = nullptr;
    QTreeWidgetItem* grupo_pendencias_ = nullptr;
    QTreeWidgetItem* grupo_todas_ = nullptr;
    VisorPaginas* visor_ = nullptr;
    QLabel* zoom_ = nullptr;
    QLabel* cabecalho_item_ = nullptr;
    QLabel* constatacoes_ = nullptr;
    QLabel* aviso_texto_ = nullptr;
    QPushButton* recarregar_texto_ = nullptr;
    EditorCertidao* editor_ = nullptr;
    QTableWidget* linha_csv_ = nullptr;
    QLabel* titulo_csv_ = nullptr;
    QPushButton* btn_salvar_ = nullptr;
    QPushButton* btn_salvar_como_ = nullptr;
    QPushButton* btn_conferida_ = nullptr;
    QPushButton* btn_reextrair_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QLabel* tokens_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* relogio_tokens_ = nullptr;
    QTimer* atraso_zoom_ = nullptr;
    QFileSystemWatcher* vigia_ = nullptr;
};

// Opens the review window of `pasta` beside `dono` (not modal; it closes with
// its owner) and answers it.
JanelaRevisao* abrir_janela_revisao(const shell::PerfilCertidao& perfil, const std::string& pasta, QWidget* dono);

// `certidoes --revisar`: the review window as the process's own window, until
// it is closed (creating the application object when there is none). Answers
// the exit status.
int executar_janela_revisao(const shell::PerfilCertidao& perfil, const std::string& pasta);

}  // namespace certidoes::revisao
