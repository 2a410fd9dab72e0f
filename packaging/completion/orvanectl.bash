# bash completion for orvanectl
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
    --require-ipv4)
      mapfile -t COMPREPLY < <(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur")
      return
      ;;
  esac

  # The command, if one was given already.
  local i command=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --timeout | --label | --policy | --require-ipv4) ((i++)) ;;
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--json --timeout --version --help' -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W 'list set startup' -- "$cur")
    fi
    return
  fi

  case $command in
    list)
      [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '--help' -- "$cur")
      ;;
    set)
      # The device is the first argument after "set": the system's interfaces.
      local arguments=0
      for ((i = i + 1; i < cword; i++)); do
        [[ ${words[i]} == -* ]] || ((arguments++))
      done
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--keep-vendor --label --help' -- "$cur")
      elif ((arguments == 0)); then
        mapfile -t COMPREPLY < <(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur")
      elif ((arguments == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'random reset stable' -- "$cur")
      fi
      ;;
    startup)
      [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W \
        '--all --policy --require-ipv4 --timeout --help' -- "$cur")
      ;;
  esac
} && complete -F _orvanectl orvanectl
