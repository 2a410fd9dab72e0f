# SPDX-License-Identifier: Apache-2.0
# bash completion for orvanectl

# The Ethernet and Wi-Fi ports: their en<N> names (the kernel's names and
# alternative names of that form) and, for a link that has such an
# alternative name, its kernel name (enp3s0); else the helper's own list.
_orvanectl_ports() {
  local ports
  ports=$(ip -o link show 2>/dev/null | awk '{
      gsub(/\\/, " ")
      name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
      port = name ~ /^en[0-9]+$/
      if (port) print name
      for (i = 3; i < NF; i++) {
        if ($i == "altname" && $(i + 1) ~ /^en[0-9]+$/) {
          print $(i + 1)
          if (!port) print name
          port = 1
        }
      }
    }')
  if [[ -z $ports ]]; then
    ports=$(orvanectl --json --timeout 1 list 2>/dev/null |
      grep -o '"id":"en[0-9]*"' | cut -d'"' -f4)
  fi
  printf '%s\n' "$ports" | sort -u
}

_orvanectl() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    --timeout | --label)
      return
      ;;
    --policy)
      mapfile -t COMPREPLY < <(compgen -W 'random stable reset' -- "$cur")
      return
      ;;
    --secret)
      mapfile -t COMPREPLY < <(compgen -W 'machine user' -- "$cur")
      return
      ;;
    --require-ipv4)
      mapfile -t COMPREPLY < <(compgen -W "$(_orvanectl_ports)" -- "$cur")
      return
      ;;
  esac

  # The command and its arguments so far (options and their values apart),
  # and the options already given.
  local i command="" arguments=() given=" "
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --)
        break
        ;;
      --timeout | --label | --secret | --policy | --require-ipv4)
        given+="${words[i]} "
        ((i++))
        ;;
      -*)
        given+="${words[i]%%=*} "
        ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        else
          arguments+=("${words[i]}")
        fi
        ;;
    esac
  done

  # The program's own options stand before or after the command.
  local options='--json --timeout'
  local words_offered=
  case $command in
    '')
      options+=' --version --help'
      words_offered='list show set startup'
      ;;
    list)
      options+=' --help'
      ;;
    show)
      options+=' --help'
      ((${#arguments[@]} == 0)) && words_offered=$(_orvanectl_ports)
      ;;
    set)
      options+=' --dry-run --no-reconnect --help'
      case ${#arguments[@]} in
        0) words_offered=$(_orvanectl_ports) ;;
        1) words_offered='random reset stable' ;;
        *)
          # Each address form's own option, after that form only.
          case ${arguments[1]} in
            random) options+=' --keep-vendor' ;;
            stable) options+=' --label --secret' ;;
          esac
          ;;
      esac
      ;;
    startup)
      options+=' --all --policy --require-ipv4 --help'
      ;;
    *)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    # An option that takes one value is not offered twice.
    local option offered=()
    for option in $options; do
      [[ $option == --require-ipv4 || $given != *" $option "* ]] && offered+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
  elif [[ -n $words_offered ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$words_offered" -- "$cur")
  fi
} && complete -F _orvanectl orvanectl
