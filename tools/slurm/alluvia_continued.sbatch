#!/bin/bash
# A long run on Slurm that continues itself across job time limits. Submit it from
# the case folder (case.cnd beside it):   sbatch alluvia_continued.sbatch
# Each job first submits its successor, which waits for this job to end; it then
# runs from the last checkpoint, if there is one, and cancels the successor when the
# run ends by itself (normally or with a message). A job ended by its time limit
# leaves the successor to continue the run.
#SBATCH --job-name=alluvia
#SBATCH --time=24:00:00
#SBATCH --output=slurm-%j.out
#SBATCH --error=slurm-%j.err
set -u
cd "$SLURM_SUBMIT_DIR" || exit 1
alluvia=${ALLUVIA:-alluvia}            # the solver; give a path if it is not on PATH
every=${ALLUVIA_CHECKPOINT_EVERY:-3600}  # simulated seconds between checkpoints
round=${ALLUVIA_ROUND:-1}
max_rounds=${ALLUVIA_MAX_ROUNDS:-20}   # a bound on the jobs of one run

restart=()
[ -f checkpoint.d ] && restart=(--restart checkpoint.d)
next=
if [ "$round" -lt "$max_rounds" ]; then
  script=$(scontrol show job "$SLURM_JOB_ID" | sed -n 's/^ *Command=//p')
  next=$(sbatch --parsable --dependency=afterany:"$SLURM_JOB_ID" \
           --export=ALL,ALLUVIA_ROUND=$((round + 1)) "$script") || exit 1
fi
"$alluvia" --progress --checkpoint-every "$every" "${restart[@]}" case.cnd
status=$?
[ -n "$next" ] && scancel "$next"
exit "$status"
