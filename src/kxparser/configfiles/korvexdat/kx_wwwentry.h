// One line of the WWW section of korvex.dat: for a database, a web address of
// kind SEQ (sequence) or REP (report) as a number, a host, a port and a
// request text. The system keeps the entries and writes them back in a
// normalised form; only the web interface uses them.
#pragma once

#include <string>

namespace tessolin {

class kx_wwwentry {
 public:
  enum Kind { kSeq = 0, kRep = 1 };

  std::string getDatabaseName() const { return m_databaseName; }
  int getKind() const { return m_kind; }
  int getNumber() const { return m_number; }
  std::string getHost() const { return m_host; }
  int getPort() const { return m_port; }
  std::string getRequestText() const { return m_requestText; }

  void setDatabaseName(const std::string& name) { m_databaseName = name; }
  void setKind(int kind) { m_kind = kind; }
  void setNumber(int number) { m_number = number; }
  void setHost(const std::string& host) { m_host = host; }
  void setPort(int port) { m_port = port; }
  void setRequestText(const std::string& text) { m_requestText = text; }

  // Database name, "_" and "SEQ" or "REP": the key of the entry's line.
  std::string getKey() const;
  // The four fields, each in double quotes, joined by tabs.
  std::string getValueText() const;

 private:
  std::string m_databaseName;
  int m_kind = kSeq;
  int m_number = -1;
  std::string m_host = "localhost";
  int m_port = 80;
  std::string m_requestText;
};

}  // namespace tessolin
