#include "platform/codesign/requirement.h"

#include <cstddef>
#include <utility>

namespace orvane::codesign {

struct Requirement::Node {
  enum class Kind { kAnchorAppleGeneric, kIdentifier, kLeafSubjectOU, kAnd, kOr };
  Kind kind;
  std::string value;  // identifier or OU for the leaf kinds
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;
};

namespace {

using Node = Requirement::Node;

enum class TokenKind {
  kWord,
  kString,
  kOpenParen,
  kCloseParen,
  kOpenBracket,
  kCloseBracket,
  kEquals
};

struct Token {
  TokenKind kind;
  std::string text;
  std::size_t offset;
};

// Deep enough for any requirement a person writes, shallow enough that a
// hostile text cannot exhaust the stack.
constexpr int kMaxNesting = 64;

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Failure failureAt(std::size_t offset, std::string_view what) {
  return Failure{std::string(what) + " at offset " + std::to_string(offset)};
}

Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    switch (c) {
      case '(':
        tokens.push_back({TokenKind::kOpenParen, "(", start});
        ++i;
        continue;
      case ')':
        tokens.push_back({TokenKind::kCloseParen, ")", start});
        ++i;
        continue;
      case '[':
        tokens.push_back({TokenKind::kOpenBracket, "[", start});
        ++i;
        continue;
      case ']':
        tokens.push_back({TokenKind::kCloseBracket, "]", start});
        ++i;
        continue;
      case '=':
        tokens.push_back({TokenKind::kEquals, "=", start});
        ++i;
        continue;
      default:
        break;
    }
    if (c == '"') {
      std::string value;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          if (i + 1 >= text.size()) break;
          char escaped = text[i + 1];
          if (escaped != '"' && escaped != '\\') {
            return failureAt(i, "unknown escape in string");
          }
          value.push_back(escaped);
          i += 2;
          continue;
        }
        if (d == '\0') return failureAt(i, "NUL in string");
        value.push_back(d);
        ++i;
      }
      if (!closed) return failureAt(start, "unterminated string");
      tokens.push_back({TokenKind::kString, std::move(value), start});
      continue;
    }
    if (isWordCharacter(c)) {
      while (i < text.size() && isWordCharacter(text[i])) ++i;
      tokens.push_back({TokenKind::kWord, std::string(text.substr(start, i - start)), start});
      continue;
    }
    return failureAt(start, "unexpected character");
  }
  return tokens;
}

bool isReservedWord(std::string_view word) {
  return word == "and" || word == "or" || word == "anchor" || word == "identifier" ||
         word == "certificate" || word == "cert";
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::size_t textSize)
      : tokens_(std::move(tokens)), textSize_(textSize) {}

  Result<std::unique_ptr<Node>> parseAll() {
    if (tokens_.empty()) return Failure{"empty requirement"};
    auto root = parseOr(0);
    if (std::holds_alternative<Failure>(root)) return root;
    if (position_ != tokens_.size()) return failureAt(offset(), "unexpected text");
    return root;
  }

 private:
  std::size_t offset() const {
    return position_ < tokens_.size() ? tokens_[position_].offset : textSize_;
  }
  const Token* peek() const { return position_ < tokens_.size() ? &tokens_[position_] : nullptr; }
  bool peekWord(std::string_view word) const {
    const Token* t = peek();
    return t && t->kind == TokenKind::kWord && t->text == word;
  }
  bool acceptWord(std::string_view word) {
    if (!peekWord(word)) return false;
    ++position_;
    return true;
  }
  bool accept(TokenKind kind) {
    const Token* t = peek();
    if (!t || t->kind != kind) return false;
    ++position_;
    return true;
  }

  Result<std::unique_ptr<Node>> parseOr(int depth) {
    return parseBinary(depth, "or", Node::Kind::kOr, [this](int d) { return parseAnd(d); });
  }
  Result<std::unique_ptr<Node>> parseAnd(int depth) {
    return parseBinary(depth, "and", Node::Kind::kAnd, [this](int d) { return parsePrimary(d); });
  }

  template <typename Operand>
  Result<std::unique_ptr<Node>> parseBinary(int depth, std::string_view keyword, Node::Kind kind,
                                            Operand operand) {
    auto left = operand(depth);
    if (std::holds_alternative<Failure>(left)) return left;
    auto node = std::move(std::get<std::unique_ptr<Node>>(left));
    while (acceptWord(keyword)) {
      auto right = operand(depth);
      if (std::holds_alternative<Failure>(right)) return right;
      auto joined = std::make_unique<Node>();
      joined->kind = kind;
      joined->left = std::move(node);
      joined->right = std::move(std::get<std::unique_ptr<Node>>(right));
      node = std::move(joined);
    }
    return node;
  }

  // A quoted string, or a bare word that is not one of the language's own.
  Result<std::string> parseValue() {
    const Token* t = peek();
    if (t && t->kind == TokenKind::kString) {
      ++position_;
      if (t->text.empty()) return failureAt(t->offset, "empty string");
      return t->text;
    }
    if (t && t->kind == TokenKind::kWord && !isReservedWord(t->text)) {
      ++position_;
      return t->text;
    }
    return failureAt(offset(), "expected a string");
  }

  Result<std::unique_ptr<Node>> leaf(Node::Kind kind, Result<std::string> value) {
    if (auto* failure = std::get_if<Failure>(&value)) return std::move(*failure);
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->value = std::move(std::get<std::string>(value));
    return node;
  }

  Result<std::unique_ptr<Node>> parsePrimary(int depth) {
    if (accept(TokenKind::kOpenParen)) {
      if (depth + 1 > kMaxNesting) return failureAt(offset(), "nesting too deep");
      auto inner = parseOr(depth + 1);
      if (std::holds_alternative<Failure>(inner)) return inner;
      if (!accept(TokenKind::kCloseParen)) return failureAt(offset(), "expected ')'");
      return inner;
    }
    if (acceptWord("anchor")) {
      if (!acceptWord("apple") || !acceptWord("generic")) {
        return failureAt(offset(), "only 'anchor apple generic' is supported");
      }
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::kAnchorAppleGeneric;
      return node;
    }
    if (acceptWord("identifier")) {
      accept(TokenKind::kEquals);
      return leaf(Node::Kind::kIdentifier, parseValue());
    }
    if (acceptWord("certificate") || acceptWord("cert")) {
      if (!acceptWord("leaf") || !accept(TokenKind::kOpenBracket) || !acceptWord("subject.OU") ||
          !accept(TokenKind::kCloseBracket) || !accept(TokenKind::kEquals)) {
        return failureAt(offset(), "only 'certificate leaf[subject.OU] = \"…\"' is supported");
      }
      return leaf(Node::Kind::kLeafSubjectOU, parseValue());
    }
    return failureAt(offset(), "expected a requirement");
  }

  std::vector<Token> tokens_;
  std::size_t textSize_;
  std::size_t position_ = 0;
};

bool evaluate(const Node& node, const SigningFacts& facts) {
  switch (node.kind) {
    case Node::Kind::kAnchorAppleGeneric:
      return facts.anchorTrusted;
    case Node::Kind::kIdentifier:
      return facts.identifier == node.value;
    case Node::Kind::kLeafSubjectOU:
      return facts.leafOrganizationalUnit && *facts.leafOrganizationalUnit == node.value;
    case Node::Kind::kAnd:
      return evaluate(*node.left, facts) && evaluate(*node.right, facts);
    case Node::Kind::kOr:
      return evaluate(*node.left, facts) || evaluate(*node.right, facts);
  }
  return false;
}

}  // namespace

Requirement::Requirement(std::unique_ptr<Node> root) : root_(std::move(root)) {}
Requirement::Requirement(Requirement&&) noexcept = default;
Requirement& Requirement::operator=(Requirement&&) noexcept = default;
Requirement::~Requirement() = default;

Result<Requirement> Requirement::parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (auto* failure = std::get_if<Failure>(&tokens)) return std::move(*failure);
  Parser parser(std::move(std::get<std::vector<Token>>(tokens)), text.size());
  auto root = parser.parseAll();
  if (auto* failure = std::get_if<Failure>(&root)) return std::move(*failure);
  return Requirement(std::move(std::get<std::unique_ptr<Node>>(root)));
}

bool Requirement::isSatisfiedBy(const SigningFacts& facts) const {
  return root_ && evaluate(*root_, facts);
}

bool satisfiesRequirement(std::string_view requirementText, const SigningFacts& facts) {
  auto requirement = Requirement::parse(requirementText);
  auto* parsed = std::get_if<Requirement>(&requirement);
  return parsed && parsed->isSatisfiedBy(facts);
}

}  // namespace orvane::codesign
