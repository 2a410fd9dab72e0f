// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/requirement/requirement.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvane::codesign {

// A leaf, or `and`/`or` over its operands in order. A chain of one operator
// is one node, so the tree is never deeper than the parentheses allow, and
// evaluating or destroying it cannot exhaust the stack.
struct Requirement::Node {
  enum class Kind { kAnchorAppleGeneric, kIdentifier, kLeafSubjectOU, kAnd, kOr };
  Kind kind;
  std::string value;  // identifier or OU for the leaf kinds
  std::vector<std::unique_ptr<Node>> operands;
};

namespace {

using Node = Requirement::Node;

enum class TokenKind {
  kEnd,
  kError,
  kWord,
  kString,
  kOpenParen,
  kCloseParen,
  kOpenBracket,
  kCloseBracket,
  kEquals
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;
  std::size_t offset = 0;
};

// Deep enough for any requirement a person writes, shallow enough that a
// hostile text cannot exhaust the stack.
constexpr int kMaxNesting = 64;
// Far more terms than any requirement a person writes; a text with more is
// refused as soon as the first term too many is read.
constexpr std::size_t kMaxTerms = 256;

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Failure failureAt(std::size_t offset, std::string_view what) {
  return Failure{std::string(what) + " at offset " + std::to_string(offset)};
}

// Reads one token at a time as the parser asks for it, so a text is refused
// where the grammar first fails and the memory in use stays that of one token.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Result<Token> next() {
    while (i_ < text_.size() && isSpace(text_[i_])) ++i_;
    const std::size_t start = i_;
    if (i_ == text_.size()) return Token{TokenKind::kEnd, "", start};
    const char c = text_[i_];
    switch (c) {
      case '(':
        return single(TokenKind::kOpenParen);
      case ')':
        return single(TokenKind::kCloseParen);
      case '[':
        return single(TokenKind::kOpenBracket);
      case ']':
        return single(TokenKind::kCloseBracket);
      case '=':
        return single(TokenKind::kEquals);
      case '"':
        return quoted();
      default:
        break;
    }
    if (isWordCharacter(c)) {
      while (i_ < text_.size() && isWordCharacter(text_[i_])) ++i_;
      return Token{TokenKind::kWord, std::string(text_.substr(start, i_ - start)), start};
    }
    return failureAt(start, "unexpected character");
  }

 private:
  Token single(TokenKind kind) {
    Token token{kind, std::string(1, text_[i_]), i_};
    ++i_;
    return token;
  }

  Result<Token> quoted() {
    const std::size_t start = i_++;
    std::string value;
    while (i_ < text_.size()) {
      const char d = text_[i_];
      if (d == '"') {
        ++i_;
        return Token{TokenKind::kString, std::move(value), start};
      }
      if (d == '\\') {
        if (i_ + 1 >= text_.size()) break;
        const char escaped = text_[i_ + 1];
        if (escaped != '"' && escaped != '\\') return failureAt(i_, "unknown escape in string");
        value.push_back(escaped);
        i_ += 2;
        continue;
      }
      if (d == '\0') return failureAt(i_, "NUL in string");
      value.push_back(d);
      ++i_;
    }
    return failureAt(start, "unterminated string");
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

bool isReservedWord(std::string_view word) {
  return word == "and" || word == "or" || word == "anchor" || word == "identifier" ||
         word == "certificate" || word == "cert";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : tokenizer_(text) { advance(); }

  Result<std::unique_ptr<Node>> parseAll() {
    Result<std::unique_ptr<Node>> root =
        current_.kind == TokenKind::kEnd ? Failure{"empty requirement"} : parseOr(0);
    if (root.ok() && current_.kind != TokenKind::kEnd) {
      root = failureAt(current_.offset, "unexpected text");
    }
    // Where the text could not be tokenized, that is the reason it failed.
    if (!tokenized_) return tokenized_.error();
    return root;
  }

 private:
  // Moves to the next token. A text that cannot be tokenized there leaves
  // an error token that nothing accepts, so parsing stops at that point.
  void advance() {
    auto token = tokenizer_.next();
    if (!token) {
      tokenized_ = std::move(token).error();
      current_ = Token{TokenKind::kError, "", current_.offset};
      return;
    }
    current_ = std::move(token).value();
  }

  bool isWord(std::string_view word) const {
    return current_.kind == TokenKind::kWord && current_.text == word;
  }
  bool accept(TokenKind kind) {
    if (current_.kind != kind) return false;
    advance();
    return true;
  }
  bool acceptWord(std::string_view word) {
    if (!isWord(word)) return false;
    advance();
    return true;
  }

  Result<std::unique_ptr<Node>> parseOr(int depth) {
    return parseChain(depth, "or", Node::Kind::kOr, [this](int d) { return parseAnd(d); });
  }
  Result<std::unique_ptr<Node>> parseAnd(int depth) {
    return parseChain(depth, "and", Node::Kind::kAnd, [this](int d) { return parsePrimary(d); });
  }

  // operand (keyword operand)*, as one node when there is more than one.
  template <typename Operand>
  Result<std::unique_ptr<Node>> parseChain(int depth, std::string_view keyword, Node::Kind kind,
                                           Operand operand) {
    auto first = operand(depth);
    if (!first.ok() || !isWord(keyword)) return first;
    auto chain = std::make_unique<Node>();
    chain->kind = kind;
    chain->operands.push_back(std::move(first).value());
    while (acceptWord(keyword)) {
      auto next = operand(depth);
      if (!next.ok()) return next;
      chain->operands.push_back(std::move(next).value());
    }
    return chain;
  }

  // A quoted string, or a bare word that is not one of the language's own.
  Result<std::string> parseValue() {
    const bool quoted = current_.kind == TokenKind::kString;
    if (!quoted && (current_.kind != TokenKind::kWord || isReservedWord(current_.text))) {
      return failureAt(current_.offset, "expected a string");
    }
    if (quoted && current_.text.empty()) return failureAt(current_.offset, "empty string");
    std::string value = std::move(current_.text);
    advance();
    return value;
  }

  Result<std::unique_ptr<Node>> leaf(Node::Kind kind, Result<std::string> value = std::string()) {
    if (!value) return value.error();
    if (++terms_ > kMaxTerms) return failureAt(current_.offset, "too many terms");
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->value = std::move(value).value();
    return node;
  }

  Result<std::unique_ptr<Node>> parsePrimary(int depth) {
    const std::size_t offset = current_.offset;
    if (accept(TokenKind::kOpenParen)) {
      if (depth + 1 > kMaxNesting) return failureAt(offset, "nesting too deep");
      auto inner = parseOr(depth + 1);
      if (!inner.ok()) return inner;
      if (!accept(TokenKind::kCloseParen)) return failureAt(current_.offset, "expected ')'");
      return inner;
    }
    if (acceptWord("anchor")) {
      if (!acceptWord("apple") || !acceptWord("generic")) {
        return failureAt(current_.offset, "only 'anchor apple generic' is supported");
      }
      return leaf(Node::Kind::kAnchorAppleGeneric);
    }
    if (acceptWord("identifier")) {
      accept(TokenKind::kEquals);
      return leaf(Node::Kind::kIdentifier, parseValue());
    }
    if (acceptWord("certificate") || acceptWord("cert")) {
      if (!acceptWord("leaf") || !accept(TokenKind::kOpenBracket) || !acceptWord("subject.OU") ||
          !accept(TokenKind::kCloseBracket) || !accept(TokenKind::kEquals)) {
        return failureAt(current_.offset,
                         "only 'certificate leaf[subject.OU] = \"…\"' is supported");
      }
      return leaf(Node::Kind::kLeafSubjectOU, parseValue());
    }
    return failureAt(offset, "expected a requirement");
  }

  Tokenizer tokenizer_;
  Token current_;
  Status tokenized_;
  std::size_t terms_ = 0;
};

// Recursion is bounded by the nesting limit: chains are flat.
bool evaluate(const Node& node, const SigningFacts& facts) {
  switch (node.kind) {
    case Node::Kind::kAnchorAppleGeneric:
      return facts.anchorTrusted;
    case Node::Kind::kIdentifier:
      return facts.identifier == node.value;
    case Node::Kind::kLeafSubjectOU:
      return facts.leafOrganizationalUnit && *facts.leafOrganizationalUnit == node.value;
    case Node::Kind::kAnd:
      return std::all_of(node.operands.begin(), node.operands.end(),
                         [&](const auto& operand) { return evaluate(*operand, facts); });
    case Node::Kind::kOr:
      return std::any_of(node.operands.begin(), node.operands.end(),
                         [&](const auto& operand) { return evaluate(*operand, facts); });
  }
  return false;
}

}  // namespace

Requirement::Requirement(std::unique_ptr<Node> root) : root_(std::move(root)) {}
Requirement::Requirement(Requirement&&) noexcept = default;
Requirement& Requirement::operator=(Requirement&&) noexcept = default;
Requirement::~Requirement() = default;

Result<Requirement> Requirement::parse(std::string_view text) {
  Parser parser(text);
  auto root = parser.parseAll();
  if (!root) return root.error();
  return Requirement(std::move(root).value());
}

bool Requirement::isSatisfiedBy(const SigningFacts& facts) const {
  return root_ && evaluate(*root_, facts);
}

}  // namespace orvane::codesign
